/*
 * Defines the category object that the screens' log output goes through.
 */
#include "common/screen_log.h"

Q_LOGGING_CATEGORY(lcScreens, "ostrel.screens")
