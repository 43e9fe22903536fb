/*
 * Runs two setup calls before QApplication exists, then the event loop, or returns 2 when
 * InitInstance fails.
 */
#include <QApplication>

#include "data/thread_pool.h"
#include "workbench/application.h"

int main(int argc, char** argv) {
  varnek::shareAllocatorArenas();
  varnek::CVarnekApp::prepare();
  QApplication application(argc, argv);
  varnek::CVarnekApp app;
  if (!app.InitInstance(QCoreApplication::arguments().mid(1))) return 2;
  return QApplication::exec();
}
