#pragma once

#include "app/back_action_chain.h"
#include "app/localizations.h"
#include "app/observable_int.h"
#include "app/tray_notifier.h"
#include "app/window_events.h"
#include "global.h"

#include <QPointer>

namespace varnok::ui {

class Router;

// Globals of the screens.
extern Global<Localizations> localizations;
// The router of the running frame: code outside pages navigates through it.
extern QPointer<Router> globalNavigatorKey;
// The selected tab of the home page.
extern LazyGlobal<ObservableInt> tabIndexOnHomePage;
extern LazyGlobal<BackActionChain> backActions;
extern LazyGlobal<WindowEvents> windowEvents;
// The system tray icon and its desktop notifications: one for the run.
extern LazyGlobal<TrayNotifier> trayNotifier;

} // namespace varnok::ui
