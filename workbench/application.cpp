#include "workbench/application.h"

#include <QCoreApplication>
#include <QSurfaceFormat>
#include <QtGlobal>
#include <cstdio>

#include "workbench/main_frame.h"

namespace varnek {

namespace {

QtMessageHandler g_nextHandler = nullptr;

void quietHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  // The root visual has at least the bits asked for, and the views draw into
  // framebuffers of their own anyway: nothing is lost.
  if (type == QtWarningMsg &&
      message == QLatin1String("Falling back to using screens root_visual."))
    return;
  if (g_nextHandler) {
    g_nextHandler(type, context, message);
    return;
  }
  const QString line = qFormatLogMessage(type, context, message);
  std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
  std::fflush(stderr);
}

}  // namespace

void CVarnekApp::silenceHarmlessWarnings() {
  QtMessageHandler previous = qInstallMessageHandler(quietHandler);
  if (previous != quietHandler) g_nextHandler = previous;
}

void CVarnekApp::prepare() {
  silenceHarmlessWarnings();
  QSurfaceFormat format;
  format.setRenderableType(QSurfaceFormat::OpenGL);
  // Below 3.0, so the driver gives a compatibility context (a 3.x request
  // without deprecated functions yields a core context that draws nothing).
  format.setVersion(2, 1);
  format.setProfile(QSurfaceFormat::CompatibilityProfile);
  format.setRedBufferSize(5);
  format.setGreenBufferSize(6);
  format.setBlueBufferSize(5);
  format.setAlphaBufferSize(0);
  format.setDepthBufferSize(24);
  format.setStencilBufferSize(0);
  format.setSwapBehavior(QSurfaceFormat::DoubleBuffer);
  QSurfaceFormat::setDefaultFormat(format);
  QCoreApplication::setOrganizationName(QStringLiteral("Local AppWizard-Generated Applications"));
  QCoreApplication::setApplicationName(QStringLiteral("MPU"));
}

CVarnekApp::CVarnekApp() = default;
CVarnekApp::~CVarnekApp() = default;

bool CVarnekApp::InitInstance(const QStringList& arguments) {
  bool experiments = false;
  QString file;
  for (const QString& a : arguments) {
    if (a == QStringLiteral("--experiments")) {
      experiments = true;
    } else if (a.startsWith(QStringLiteral("--")) || !file.isEmpty()) {
      std::fprintf(stderr, "usage: varnek [--experiments] [FILE.pwn]\n");
      return false;
    } else {
      file = a;
    }
  }
  m_mainFrame = std::make_unique<CMainFrame>(experiments);
  CChildFrame* first = m_mainFrame->newDocument();
  m_mainFrame->show();
  if (!file.isEmpty()) m_mainFrame->openFileIn(*first, file);
  return true;
}

}  // namespace varnek
