/*
 * Describes a phase in plain values for readers outside the engine's types. The case's name comes
 * from the variant's index, while the text and the view ask for one case after another through
 * as(), which gives null for a case the phase does not hold. Idle has no payload, so it is what
 * remains when no other case matches.
 */
#include "engine/model/Phase.h"

#include "core/base/Text.h"

namespace kalto {

namespace {

// A number that the helper gives no text for shows as "nan", so the phase's text has no gap.
QString number(double value) {
    return text::numberText(value).value_or(QStringLiteral("nan"));
}

// For a browser the owner's app is not looked at.
QString ownerText(const AudioOwner &owner) {
    return owner.isBrowser() ? QStringLiteral("browser")
                             : QStringLiteral("app(") + callAppText(owner.app) + u')';
}

} // namespace

QString Phase::kind() const {
    // The numbers are positions in the variant declared in Phase.h: Idle is 0, Asking 1, up to
    // Failed at 5. Reordering the alternatives or inserting one there still compiles but gives
    // wrong names, so change both together.
    switch (value.index()) {
    case 1:
        return QStringLiteral("asking");
    case 2:
        return QStringLiteral("recording");
    case 3:
        return QStringLiteral("saving");
    case 4:
        return QStringLiteral("saved");
    case 5:
        return QStringLiteral("failed");
    default:
        return QStringLiteral("idle");
    }
}

QString Phase::text() const {
    if (const auto *a = as<Asking>())
        return QStringLiteral("asking(") + callAppText(a->call.app) + QStringLiteral(", ") +
               (a->call.joinUrl ? a->call.joinUrl->toString() : QStringLiteral("no link")) +
               (a->call.sure ? QStringLiteral(", sure, ") : QStringLiteral(", not sure, ")) +
               ownerText(a->call.owner) + u')';
    if (const auto *r = as<Recording>())
        return QStringLiteral("recording(") + number(r->since.ms) + u')';
    if (const auto *s = as<Saving>())
        return QStringLiteral("saving(") + number(s->fraction) + u')';
    if (const auto *s = as<Saved>())
        return QStringLiteral("saved(") + s->meetingId + QStringLiteral(", ") + number(s->seconds) + u')';
    if (const auto *f = as<Failed>())
        return QStringLiteral("failed(") + f->id + QStringLiteral(", ") + saveErrorText(f->reason) + u')';
    return QStringLiteral("idle");
}

// Fills only the fields of the case held; an idle phase matches no branch and leaves the rest at
// their defaults.
PhaseView::PhaseView(const Phase &phase) : kind(phase.kind()) {
    if (const auto *a = phase.as<Phase::Asking>()) {
        call.insert(QStringLiteral("app"), callAppText(a->call.app));
        if (a->call.joinUrl)
            call.insert(QStringLiteral("joinUrl"), a->call.joinUrl->toString());
        call.insert(QStringLiteral("sure"), a->call.sure);
        call.insert(QStringLiteral("browser"), a->call.owner.isBrowser());
    } else if (const auto *r = phase.as<Phase::Recording>()) {
        since = r->since.ms;
    } else if (const auto *s = phase.as<Phase::Saving>()) {
        fraction = s->fraction;
    } else if (const auto *d = phase.as<Phase::Saved>()) {
        meetingId = d->meetingId;
        seconds = d->seconds;
    } else if (const auto *f = phase.as<Phase::Failed>()) {
        id = f->id;
        reason = saveErrorText(f->reason);
    }
}

} // namespace kalto
