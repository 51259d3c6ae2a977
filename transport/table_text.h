#pragma once

#include "platform/mem_table.h"

#include <QStringView>

// Loads table text (the payload of the queue server's table messages) into an in-memory table.
//
// Records are separated by "<@>" and by any CR, LF or CR LF; the first record names the fields, every
// further one is a row. Items are separated by ";". A header name the table lacks adds a String field of
// 500 characters. Date, time and date-time values are read in the wire date-time format (milliseconds
// dropped); other values have the escapes "¤" (";"), "#13" (CR) and "#10" (LF) undone and go through the
// field's own text conversion. An empty value, or one that does not convert, leaves the field null.
//
// With replace set the table is closed first (its rows are dropped); otherwise the rows are appended.
// Text without any record leaves the table untouched. Every row is posted, so the table's before-post
// hook runs for each; rows are read and posted in blocks, so that a hook on rows runs once per block.
// A text of millions of characters is read in pieces on other threads as well; the table, its hook and
// its rows stay on the calling thread. Afterwards the table stands on its first row.
//
// Throws platform::MemTableError when a row has more values than the header has names, and passes on
// any failure of the post; the rows posted before stay, the row being filled is dropped.
void FillMemDataFromText(platform::MemTable& table, QStringView text, bool replace);

// As FillMemDataFromText(), with the rows read in this many pieces of the text, cut where records start:
// the processors but one read the pieces into tables of their own, while the calling thread appends their
// rows in order (1: read on the calling thread alone). The table gets the same rows and values.
void FillMemDataFromTextInPieces(platform::MemTable& table, QStringView text, bool replace, int pieces);
