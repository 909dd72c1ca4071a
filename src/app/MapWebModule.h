// Loads the map's web view module (MapWebView.h) the first time a view is
// asked for: beside the executable first, then where the build put it.
#pragma once

#include <QString>
#include <QStringList>

#include <memory>

#include "app/MapWebView.h"

class QWidget;

namespace mapweb {

// A new view, or null with why in *error (the module missing or broken).
std::unique_ptr<IMapWebView> CreateView(QWidget* parent, const MapWebViewSetup& setup, QString* error);

// Where the module is looked for, in order (tests point it elsewhere; an
// empty list restores the default). Takes effect until a load succeeded.
void SetSearchPaths(const QStringList& paths);
QStringList SearchPaths();

// How many times the module was loaded into this process (0 or 1).
int LoadCount();

}  // namespace mapweb

// Before the first web view: the engine's sandbox cannot run as root, so it
// is switched off then (and only then), with a note on stderr.
void PrepareWebEngineEnvironment();
