#pragma once

#include "engine/text/Log.h"

#include <QString>
#include <QStringList>

#include <mutex>

namespace kalto::testkit {

// Every message the log is given while this lives; nothing reaches a log file meanwhile.
class LogLines {
  public:
    LogLines() {
        Log::setFolder(QString());
        Log::setObserver([this](const QString &line) {
            std::lock_guard guard(lock_);
            lines_.append(line);
        });
    }
    ~LogLines() { Log::setObserver({}); }
    QStringList lines() const {
        std::lock_guard guard(lock_);
        return lines_;
    }

  private:
    mutable std::mutex lock_;
    QStringList lines_;
};

} // namespace kalto::testkit
