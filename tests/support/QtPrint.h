#pragma once

// Lets GoogleTest print Qt texts readably in failure messages (QString and std::optional<QString>).

#include <QString>

#include <ostream>

inline void PrintTo(const QString &s, std::ostream *os) {
    *os << '"' << s.toStdString() << '"';
}
