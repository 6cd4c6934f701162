/*
 * Connects the welcome window's QML to the model: properties are computed from the model on each
 * read, and the window's choices are passed back as model calls. Without a model the getters
 * answer as for a fresh install and the calls that would change it do nothing.
 */
#include "app/welcome/WelcomeViewModel.h"

#include "app/welcome/WelcomeSteps.h"
#include "app/windows/FollowModel.h"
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
    followModel(this, m_model, model);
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
    // The qualifier is needed: inside the class the plain name finds this method, which takes no
    // arguments, and hides the free function.
    return kalto::showHiddenNotice(stateOf(m_model));
}

QString WelcomeViewModel::language() const {
    return m_model ? m_model->language() : Language::current();
}

// Dropped without a model, while `language` still answers with `Language::current()`.
void WelcomeViewModel::setLanguage(const QString &code) {
    if (m_model)
        m_model->setLanguage(code);
}

void WelcomeViewModel::act(const QString &action) {
    if (!m_model)
        return;
    // Compared through `welcomeActionName`, the function that also fills the steps' "action", so
    // the two sides cannot drift apart.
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
