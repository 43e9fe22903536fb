#include <QApplication>
#include <QIcon>

#include "workbench/application.h"

int main(int argc, char** argv) {
  varnek::CVarnekApp::prepare();
  QApplication application(argc, argv);
  // The installed desktop entry and icon (empty where the theme has none).
  QGuiApplication::setDesktopFileName(QStringLiteral("varnek"));
  QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("varnek")));
  varnek::CVarnekApp app;
  if (!app.InitInstance(QCoreApplication::arguments().mid(1))) return 2;
  return QApplication::exec();
}
