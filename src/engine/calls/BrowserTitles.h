#pragma once

#include "core/calls/CallRules.h"

#include <QString>
#include <QStringView>

#include <optional>

namespace kalto {

// Browsers on Linux end their windows' titles with their own name ("Meet - abc-defg-hij - Chromium",
// "Weekly sync | Microsoft Teams — Mozilla Firefox"). The call page rules read a page's own title,
// so a rule on how a title ends can only match once that name is gone.

// The title without the known name suffix of the browser with application id `appId`; the title
// unchanged for any other application or when it does not end with such a suffix.
QString pageTitle(QStringView appId, QStringView title);

// The call page shown in a window of the application `appId` with `title`: `callPage` of the page
// title. None for an empty title.
std::optional<CallPage> windowCallPage(QStringView appId, QStringView title);

} // namespace kalto
