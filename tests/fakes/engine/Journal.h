#pragma once

#include <QString>
#include <QStringList>

namespace kalto::fakes {

// What happened, in order: the fakes of one test write here ("api: next A", "signin: select B",
// "capture: begin ...", "log: ..."), so a test checks calls, log lines and phases in one sequence.
class Journal {
  public:
    void add(const QString &entry) { entries_.append(entry); }
    const QStringList &entries() const { return entries_; }
    // The entries that start with `prefix`, prefix removed.
    QStringList with(const QString &prefix) const {
        QStringList result;
        for (const QString &e : entries_)
            if (e.startsWith(prefix))
                result.append(e.mid(prefix.size()));
        return result;
    }
    void clear() { entries_.clear(); }

  private:
    QStringList entries_;
};

} // namespace kalto::fakes
