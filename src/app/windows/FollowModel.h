#pragma once

#include "app/style/LanguageTables.h"
#include "engine/model/Model.h"

#include <QPointer>

namespace kalto {

// Points a window's view-model at `model` (a Model, else nothing): from then on every change the
// Model announces is the view-model's `changed()`, and a change of language first makes the views'
// text tables read the language again. Announces the new model at once.
template <typename ViewModel>
void followModel(ViewModel *viewModel, QPointer<Model> &current, QObject *model) {
    auto *typed = qobject_cast<Model *>(model);
    if (typed == current)
        return;
    if (current)
        QObject::disconnect(current, nullptr, viewModel, nullptr);
    current = typed;
    if (current) {
        QObject::connect(current, &Model::languageChanged, viewModel,
                         [] { LanguageTables::languageChanged(); });
        QObject::connect(current, &Model::changed, viewModel, &ViewModel::changed);
    }
    Q_EMIT viewModel->changed();
}

} // namespace kalto
