#pragma once

#include <QFont>
#include <QStringList>

namespace tavirel::app {

// The windows' faces: the ones their layouts are measured for, then the
// metric-compatible free faces where those are not installed.
QFont windowFont(int pointSize, bool bold = false);
QFont monospaceFont(int pointSize);

} // namespace tavirel::app
