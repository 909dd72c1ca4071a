/*
 * Expands the Qt test application macro at file scope; defines no tests.
 */
#include "ui/QtTestApp.h"

KE_QT_TEST_APP();
