#include "app/welcome/WelcomeViewModel.h"

#include "app/style/LanguageTables.h"
#include "app/welcome/WelcomeSteps.h"
#include "engine/model/Model.h"
#include "engine/text/Language.h"

#include <QQmlEngine>

namespace kalto {

namespace {
// The state of a model that is not there: a fresh install.
WelcomeState stateOf(const Model *model) {
    return model ? welcomeState(*model) : WelcomeState{};
}
} // namespace

WelcomeViewModel::WelcomeViewModel(QObject *parent) : QObject(parent) {}

QObject *WelcomeViewModel::modelObject() const {
    return m_model.data();
}

void WelcomeViewModel::setModelObject(QObject *model) {
    auto *typed = qobject_cast<Model *>(model);
    if (typed == m_model)
        return;
    if (m_model)
        QObject::disconnect(m_model, nullptr, this, nullptr);
    m_model = typed;
    if (m_model) {
        // The views' texts read the language again before this view-model announces the change.
        connect(m_model, &Model::languageChanged, this, [] { LanguageTables::languageChanged(); });
        connect(m_model, &Model::changed, this, &WelcomeViewModel::changed);
    }
    Q_EMIT changed();
}

bool WelcomeViewModel::ready() const {
    return m_model && m_model->ready();
}

QString WelcomeViewModel::title() const {
    return welcomeTitle(ready());
}

QString WelcomeViewModel::body() const {
    return welcomeBody(ready());
}

QVariantList WelcomeViewModel::steps() const {
    return welcomeStepsList(stateOf(m_model));
}

bool WelcomeViewModel::showHiddenNotice() const {
    return kalto::showHiddenNotice(stateOf(m_model));
}

QString WelcomeViewModel::language() const {
    return m_model ? m_model->language() : Language::current();
}

void WelcomeViewModel::setLanguage(const QString &code) {
    if (m_model)
        m_model->setLanguage(code);
}

void WelcomeViewModel::act(const QString &action) {
    if (!m_model)
        return;
    if (action == welcomeActionName(WelcomeAction::connect))
        m_model->connect();
    else if (action == welcomeActionName(WelcomeAction::allowMicrophone))
        m_model->allowMicrophone();
    else if (action == welcomeActionName(WelcomeAction::allowScreen))
        m_model->allowScreen();
    else if (action == welcomeActionName(WelcomeAction::relaunch))
        m_model->relaunch();
}

void registerWelcomeTypes() {
    qmlRegisterType<WelcomeViewModel>("Kalto.Welcome", 1, 0, "WelcomeViewModel");
}

} // namespace kalto
