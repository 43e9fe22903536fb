#pragma once

#include <QStringList>
#include <memory>

namespace varnek {

class CMainFrame;

// The workbench application: start-up and the main window.
class CVarnekApp {
 public:
  // What has to be set before the QApplication exists: the OpenGL surface
  // format every view asks for (a compatibility context, so the fixed-function
  // drawing works; depth and double buffering) and the settings names.
  static void prepare();
  // Drops the one warning Qt's X11 platform gives for every menu and dialog
  // when the screen has no visual of the 16 colour bits the views ask for;
  // everything else goes on to the handler that was installed before.
  // prepare() calls it; a later handler (a test's) can be wrapped again.
  static void silenceHarmlessWarnings();

  CVarnekApp();
  ~CVarnekApp();

  // Opens the main window with one empty document window. `arguments` are the
  // program's arguments after its name: "--experiments" adds the menu of the
  // commands without menu items; a file name is read as set A of that first
  // document. False (after a message on the standard error stream) when the
  // arguments cannot be understood.
  bool InitInstance(const QStringList& arguments);

  CMainFrame* mainFrame() { return m_mainFrame.get(); }

 private:
  std::unique_ptr<CMainFrame> m_mainFrame;
};

}  // namespace varnek
