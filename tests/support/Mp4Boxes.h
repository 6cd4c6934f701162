#pragma once

// The top-level boxes of an MPEG-4 file, for tests that look at how a recording ends.
#include <QByteArray>
#include <QtEndian>

#include <vector>

namespace kalto::testkit {

struct Mp4Box {
    qint64 offset;
    qint64 size;
    QByteArray type;
};

// The file's leading run of top-level boxes; the last may run past the end of a cut file.
inline std::vector<Mp4Box> mp4Boxes(const QByteArray &bytes) {
    std::vector<Mp4Box> out;
    qint64 at = 0;
    while (at + 8 <= bytes.size()) {
        qint64 size = qFromBigEndian<quint32>(bytes.constData() + at);
        if (size == 1 && at + 16 <= bytes.size())
            size = qint64(qFromBigEndian<quint64>(bytes.constData() + at + 8));
        if (size < 8)
            break;
        out.push_back(Mp4Box{at, size, bytes.mid(at + 4, 4)});
        at += size;
    }
    return out;
}

} // namespace kalto::testkit
