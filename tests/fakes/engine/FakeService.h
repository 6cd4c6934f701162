#pragma once

#include "engine/model/IRecorderAPI.h"
#include "fakes/engine/Journal.h"
#include "fakes/engine/Pending.h"

#include <QString>

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace kalto::fakes {

// The service as the fake clients see it: answers by account, errors by call, and calls held until
// the test lets them through. Every call is written to the journal as "api: <call> <account>[ <details>]"
// ("api: me A", "api: next A", "api: upcoming A 1700179200000", "api: titles A M1,M2",
// "api: begin A", "api: ready A M1", "api: cancel A M1").
class FakeService : public std::enable_shared_from_this<FakeService> {
  public:
    explicit FakeService(Journal &journal) : journal_(journal) {}

    // ---- answers (read when a call is answered, so a held call gets what is set at its release)
    std::map<QString, Me> profiles;                             // by account; none: failed
    std::map<QString, std::optional<NextMeeting>> nextMeetings; // by account; none: no meeting
    std::map<QString, std::optional<std::vector<UpcomingMeeting>>> upcomingMeetings;
    std::map<QString, RecentInfo> recentInfos; // by account; none: empty info
    std::map<QString, SaveError> errors;       // by "<call> <account>" ("next A"): the call throws it
    std::deque<BeginReply> beginReplies;       // taken in order; none left: a made-up registration

    // ---- holding: calls named here ("me", "next", "upcoming", "titles", "begin", "ready", "cancel")
    // wait until released.
    std::set<QString> held;
    // Calls waiting now, oldest first, as "<call> <account>".
    QStringList waiting() const;
    // Lets the oldest waiting call named `call` (any call when empty) through; false when none waits.
    bool release(const QString &call = QString());
    void releaseAll();

    // ---- what was asked
    std::vector<BeginRequest> beginRequests;
    std::vector<Date> upcomingLimits;

    std::shared_ptr<IRecorderAPIFactory> factory();

  private:
    friend class FakeRecorderAPI;
    struct Hold {
        QString call;
        Pending<void> gate;
    };
    QCoro::Task<void> pass(const QString &call, const QString &account, const QString &details);
    void check(const QString &call, const QString &account) const;

    Journal &journal_;
    std::vector<std::shared_ptr<Hold>> holds_;
    int registrations_ = 0;
};

} // namespace kalto::fakes
