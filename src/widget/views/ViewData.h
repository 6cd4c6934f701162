#pragma once

#include "widget/model/Layouts.h"

#include <QVariantMap>

namespace kalto::widget {

// The view model as QML reads it: nested maps and lists; an absent value has no member.
QVariantMap viewData(const WidgetViewModel &model);

} // namespace kalto::widget
