#pragma once

#include "core/base/Date.h"
#include "core/meetings/Meetings.h"
#include "core/service/Cancel.h"
#include "core/service/Me.h"
#include "core/service/RecorderAPI.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>
#include <vector>

namespace kalto {

// The service client of one account, as the engine uses it. Every call but cancel throws a
// SaveFailure when it fails; each resumes on the calling thread.
class IRecorderAPI {
  public:
    virtual ~IRecorderAPI() = default;

    virtual QCoro::Task<Me> me() = 0;
    // No value when the reply holds no readable meeting.
    virtual QCoro::Task<std::optional<NextMeeting>> next() = 0;
    // No value when the reply holds no readable list.
    virtual QCoro::Task<std::optional<std::vector<UpcomingMeeting>>> upcoming(Date until) = 0;
    virtual QCoro::Task<RecentInfo> recentInfo(QStringList meetingIds) = 0;
    virtual QCoro::Task<BeginReply> begin(BeginRequest request) = 0;
    // Retried as the service client does; throws Cancelled when `cancel` fires during a wait.
    virtual QCoro::Task<void> ready(QString meetingId, CancelToken cancel) = 0;
    // Never throws.
    virtual QCoro::Task<void> cancel(QString meetingId) = 0;
};

// Makes a service client for one account: the Model makes a new one for every request.
class IRecorderAPIFactory {
  public:
    virtual ~IRecorderAPIFactory() = default;
    // `accountId` is the account the client speaks for (empty for none); `base` the service's base
    // address; `token` supplies the account's access token before every request.
    virtual std::shared_ptr<IRecorderAPI> make(const QString &accountId, const QUrl &base,
                                               RecorderAPI::TokenSupplier token) = 0;
};

} // namespace kalto
