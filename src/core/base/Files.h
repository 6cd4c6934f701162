#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QString>

#include <optional>

namespace kalto::files {

// Only the user may read and write: every file the app keeps holds what the user recorded or said.
constexpr QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// Replaces the file at `path` with `bytes` atomically: a reader sees the old file or the whole new
// one, never half of it. The new file has `permissions` from its creation on. False when anything
// failed, a disk that ran out of room included; the old file is then left as it was.
bool writeAtomically(const QString &path, const QByteArray &bytes,
                     QFileDevice::Permissions permissions = ownerOnly);

// The bytes the file system holding `path` (a file or a folder) still gives the user; none when it
// cannot say.
std::optional<qint64> freeBytes(const QString &path);

} // namespace kalto::files
