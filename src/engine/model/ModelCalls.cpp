// The Model's reaction to calls. Events are logged; a stop ends the capture and keeps a recording
// of 10 seconds or more, status failed, for the leftover pass to save.
#include "engine/model/Model.h"

#include "engine/text/Log.h"

namespace kalto {

namespace {

QString ownerText(const AudioOwner &owner) {
    return owner.isBrowser() ? QStringLiteral("browser")
                             : QStringLiteral("app(") + callAppText(owner.app) + u')';
}

QString eventText(const CallEvent &event) {
    QString kind;
    switch (event.kind) {
    case CallEvent::Kind::started:
        kind = QStringLiteral("started");
        break;
    case CallEvent::Kind::changed:
        kind = QStringLiteral("changed");
        break;
    case CallEvent::Kind::ended:
        return QStringLiteral("ended");
    }
    if (!event.call)
        return kind;
    const Call &call = *event.call;
    return kind + u'(' + callAppText(call.app) + QStringLiteral(", link ") +
           (call.joinUrl ? call.joinUrl->toString() : QStringLiteral("none")) + QStringLiteral(", ") +
           (call.sure ? QStringLiteral("sure") : QStringLiteral("not sure")) + QStringLiteral(", owner ") +
           ownerText(call.owner) + u')';
}

} // namespace

void Model::handle(const CallEvent &event) {
    onMainThread();
    Log::write(QStringLiteral("call: ") + eventText(event));
}

void Model::startIfDue() {
    onMainThread();
    // Nothing is deferred to a meeting's start yet.
}

void Model::stopAndSave(const QString &reason) {
    onMainThread();
    if (!capture_ || !recording_)
        return;
    Log::write(QStringLiteral("stop: ") + reason);
    spawn(stopTask(), QStringLiteral("stop"));
}

QCoro::Task<void> Model::stopTask() {
    const Alive alive = this->alive();
    co_await keepForLater();
    if (alive)
        setPhase(Phase::idle());
}

} // namespace kalto
