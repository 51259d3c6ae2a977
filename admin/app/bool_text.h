#pragma once

#include <QString>

// "True"/"False" with asWords, else "1"/"0".
QString BoolToText(bool value, bool asWords);
