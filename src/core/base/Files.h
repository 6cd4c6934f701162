#pragma once

#include <QByteArray>
#include <QString>

namespace kalto::files {

// Replaces the file at `path` with `bytes` atomically: a reader sees the old file or the whole new
// one, never half of it. False when anything failed; the old file is then left as it was.
bool writeAtomically(const QString &path, const QByteArray &bytes);

} // namespace kalto::files
