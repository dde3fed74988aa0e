/*
 * Hands Qt the program's identity through static setters, which need no application object yet.
 */
#include "desktop_identity.h"

#include <QCoreApplication>
#include <QGuiApplication>

void SetDesktopIdentity() {
  QCoreApplication::setApplicationName(QStringLiteral("vistrel"));
  QCoreApplication::setApplicationVersion(QStringLiteral(VISTREL_VERSION));
  QGuiApplication::setDesktopFileName(QStringLiteral(VISTREL_APP_ID));
}
