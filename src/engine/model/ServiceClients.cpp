/*
 * Builds the client through which an account's service is called. make() joins the base address,
 * the token supplier and a wait on the shared clock into a RecorderAPI, and a small adapter passes
 * each interface call on to it with its arguments unchanged.
 */
#include "engine/model/ServiceClients.h"

namespace kalto {

namespace {

class Client final : public IRecorderAPI {
  public:
    explicit Client(RecorderAPI api) : api_(std::move(api)) {}

    QCoro::Task<Me> me() override { return api_.me(); }
    QCoro::Task<std::optional<NextMeeting>> next() override { return api_.next(); }
    QCoro::Task<std::optional<std::vector<UpcomingMeeting>>> upcoming(Date until) override {
        return api_.upcoming(until);
    }
    QCoro::Task<RecentInfo> recentInfo(QStringList meetingIds) override {
        return api_.recentInfo(std::move(meetingIds));
    }
    QCoro::Task<BeginReply> begin(BeginRequest request) override { return api_.begin(std::move(request)); }
    QCoro::Task<void> ready(QString meetingId, CancelToken cancel) override {
        return api_.ready(std::move(meetingId), std::move(cancel));
    }
    QCoro::Task<void> cancel(QString meetingId) override { return api_.cancel(std::move(meetingId)); }

  private:
    // RecorderAPI's calls copy the client into their tasks, so this object may go before they end.
    const RecorderAPI api_;
};

} // namespace

ServiceClients::ServiceClients(std::shared_ptr<IClock> clock) : clock_(std::move(clock)) {}

// The account's id is not used: the address and the token supplier alone set one client apart from
// another.
std::shared_ptr<IRecorderAPI> ServiceClients::make(const QString &, const QUrl &base,
                                                   RecorderAPI::TokenSupplier token) {
    // The lambda captures this copy instead of the factory, so it keeps the clock alive and still
    // works after the factory is gone.
    std::shared_ptr<IClock> clock = clock_;
    Sleeper sleeper = [clock](double seconds, CancelToken cancel) {
        return clock->sleep(seconds, std::move(cancel));
    };
    return std::make_shared<Client>(RecorderAPI(base, std::move(token), std::move(sleeper)));
}

} // namespace kalto
