#pragma once

#include <QLoggingCategory>

// What the screens and their parts print ("ostrel.screens").
Q_DECLARE_LOGGING_CATEGORY(lcScreens)
