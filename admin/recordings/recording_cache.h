#pragma once

#include <QString>
#include <optional>

// The cache folder of downloaded recordings. Recordings hold call data, so the folder is private to the
// user (0700) and the files in it are 0600. The cached recording of a call is the file named after the
// call ID with the extension ".wav", the name the queue server gives it.
class RecordingCache
{
public:
    explicit RecordingCache(QString folder);

    // The folder as given, without a trailing "/".
    const QString& Folder() const { return m_folder; }

    // Creates the folder with its missing parents and makes it private. False when it is no folder
    // afterwards.
    bool Prepare() const;

    // The cache path of a call's recording: folder + "/" + call ID + ".wav".
    QString PathFor(const QString& callId) const;

    // The cached recording of the call, when there is one; the caller then queues "<PLAYWAV>" with it,
    // otherwise it asks the server with "<GETWAV>" and the call ID.
    std::optional<QString> CachedRecording(const QString& callId) const;

    // The canonical path of a "<PLAYWAV>" path when it names a regular file (no link) directly inside the
    // cache folder whose extension is ".wav" in any case; nothing for any other path.
    std::optional<QString> AcceptPlayWav(const QString& path) const;

    // Creates an empty private file at path unless a file of that name exists; failures are ignored.
    static void EnsureFileExists(const QString& path);

    // Deletes the visible ".wav" files of the cache folder (any case), nothing else: no hidden file, no
    // sub-folder, no pipe or other special file, and of a link only the link.
    void DeleteRecordings() const;

private:
    QString m_folder;
};

// Whether a file name ends with ".wav", compared without regard to case.
bool HasWavExtension(const QString& fileName);
