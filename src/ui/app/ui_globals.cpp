/*
 * Defines the screens' shared globals once for the whole program.
 */
#include "app/ui_globals.h"

#include "app/router.h"

namespace varnok::ui {

Global<Localizations> localizations;
// Turns null by itself when the router is destroyed.
QPointer<Router> globalNavigatorKey;
LazyGlobal<ObservableInt> tabIndexOnHomePage;
LazyGlobal<BackActionChain> backActions;
LazyGlobal<WindowEvents> windowEvents;
LazyGlobal<TrayNotifier> trayNotifier;

} // namespace varnok::ui
