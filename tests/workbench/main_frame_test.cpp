// The workbench's own tools beside the document menus: the status bar, the
// check on the display mode and its keys, saving the view as a picture, the
// remembered view settings, the file dialogs' folder and filter, the key list,
// and the mends of the window handling.
#include <QColorDialog>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QMdiArea>
#include <QMessageBox>
#include <QRegularExpression>
#include <QtTest>

#include "tests/workbench/workbench_test_support.h"
#include "workbench/parameter_dialog.h"
#include "workbench/varnek_view.h"

using namespace varnek;
using namespace varnek::testing;

namespace {

// A field name the status bar does not know gives a text that names it, so a failed comparison
// shows which field was missing and nothing dereferences null.
QString status(CMainFrame* mw, const char* field) {
  QLabel* label = mw->statusField(QString::fromLatin1(field));
  return label ? label->text() : QStringLiteral("(no field %1)").arg(field);
}

// Matches the whole text of an item and returns null when none has it. The shortcut check below
// dereferences the result directly, so its text must exist in the menu.
QAction* modeItem(CMainFrame* mw, const QString& text) {
  for (QAction* a : barMenu(mw, "Visualization")->actions())
    if (a->text() == text) return a;
  return nullptr;
}

// Joins the texts of all the checked items, so one comparison also tests that the modes exclude
// each other: with Point and Wireframe both checked the result is "PointWireframe", with none it
// is empty, and neither equals a single mode's name.
QString checkedMode(CMainFrame* mw) {
  QString checked;
  for (QAction* a : barMenu(mw, "Visualization")->actions())
    if (a->isChecked()) checked += a->text();
  return checked;
}

// Mean of the red and blue channels over the pixels that are not white.
std::pair<double, double> meanRedBlue(const QImage& source) {
  // In this format a pixel reads back with full alpha, as qRgb() builds its colours; without the
  // conversion a white pixel with another alpha would not compare equal to white and would be
  // counted.
  const QImage image = source.convertToFormat(QImage::Format_RGB32);
  double red = 0, blue = 0;
  int n = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QRgb c = image.pixel(x, y);
      if (c == qRgb(255, 255, 255)) continue;
      red += qRed(c), blue += qBlue(c), ++n;
    }
  // An image that is white all over has n = 0; dividing by 1 then gives 0 and 0 instead of a
  // division by zero.
  return {red / std::max(1, n), blue / std::max(1, n)};
}

}  // namespace

// Each slot starts its own workbench in m_app and cleanup() ends it, while the files in m_dir and
// the stored view settings outlast a slot. A test that changes a setting therefore puts it back
// before it returns. Dialogs are answered by a ModalScript whose steps are queued before the
// command that opens them.
class MainFrameTest : public QObject {
  Q_OBJECT

 public:
  // QTEST_MAIN calls initMain() before it constructs the QApplication, so this is the place for
  // what must be set up ahead of it.
  static void initMain() { prepareTestProcess(); }

 private:
  // Shared by all the tests and removed with the test object. Several tests write "ball.pwn" here
  // with different point counts, so each writes the file it needs instead of relying on an earlier
  // one.
  QTemporaryDir m_dir;
  // Owns the running workbench. Frames, views and documents reached through it must not be used
  // after a reset.
  std::unique_ptr<CVarnekApp> m_app;

  // A test may call this again after resetting m_app, to act as the program's next run. The tests
  // check the result for null before they use it.
  CMainFrame* start(const QStringList& arguments = {}) { return startWorkbench(m_app, arguments); }
  QString sphere(const QString& name, int n = 1500, double radius = 6) {
    return writeSpherePwn(m_dir.filePath(name), n, radius);
  }

 private slots:
  // Over the test's own message handler, as the program does over Qt's.
  void initTestCase() { CVarnekApp::silenceHarmlessWarnings(); }
  // Runs before each test; when a check fails here, Qt Test skips the test function, so none works
  // with a folder that could not be created.
  void init() { QVERIFY(m_dir.isValid()); }
  void cleanup() {
    // The workbench goes first, then the events still queued are handled, so they do not turn up
    // in the middle of the next test.
    m_app.reset();
    QCoreApplication::processEvents();
  }

  // === Status bar

  // With Edit > Closed solid the mesh field says the mesh is closed and how
  // much of it was capped; without, nothing of caps.
  void statusBarShowsTheCappedShareOfAClosedSolid() {
    CMainFrame* mw = start();
    QVERIFY(mw);
    QVERIFY(triggerItem(mw, "&Edit", "Closed solid"));
    QVERIFY(openAndPolygonize(mw, sphere("ball.pwn", 2000, 5), "0.04"));
    const CVarnekDoc& doc = mw->activeFrame()->host().document();
    // Zero is accepted: a sphere sampled all round may need nothing capped. A trimmed
    // reconstruction reports -1 instead, so the sign tells the two kinds of run apart.
    QVERIFY(doc.m_watertight && doc.m_lastCappedArea >= 0);
    // The share may be printed with an exponent, such as 1.2e-05, hence the e, + and - in the
    // character class.
    const QRegularExpression closed(
        QStringLiteral(R"(^Mesh: \d+ vertices, \d+ triangles, closed, [0-9.e+-]+ % capped$)"));
    QVERIFY2(closed.match(status(mw, "mesh")).hasMatch(), qPrintable(status(mw, "mesh")));
    // The item is a toggle: this second trigger switches the option off again for the run that
    // follows.
    QVERIFY(triggerItem(mw, "&Edit", "Closed solid"));
    QVERIFY(openAndPolygonize(mw, sphere("ball.pwn", 2000, 5), "0.04"));
    QVERIFY2(!status(mw, "mesh").contains("capped"), qPrintable(status(mw, "mesh")));
  }

  void statusBarShowsCountsBoxRunAndFrameTime() {
    CMainFrame* mw = start();
    QVERIFY(mw);
    QCOMPARE(status(mw, "setA"), QStringLiteral("A: none"));
    QCOMPARE(status(mw, "mesh"), QStringLiteral("Mesh: none"));
    QCOMPARE(status(mw, "box"), QStringLiteral("Box: none"));
    QVERIFY(openAndPolygonize(mw, sphere("ball.pwn", 2000, 5), "0.04"));
    const CVarnekDoc& doc = mw->activeFrame()->host().document();
    QCOMPARE(status(mw, "setA"), QStringLiteral("A: 2000 points"));
    QCOMPARE(status(mw, "setB"), QStringLiteral("B: none"));
    QCOMPARE(status(mw, "mesh"), QStringLiteral("Mesh: %1 vertices, %2 triangles")
                                     .arg(doc.m_mesh->vertexCount)
                                     .arg(doc.m_mesh->polygonCount));
    // The traced sphere lies on the points' sphere: a box of about 10 across, from -5.
    const QRegularExpression box(QStringLiteral(
        R"(^Box: (9\.9\d*|10) x (9\.9\d*|10) x (9\.9\d*|10) from \(-(4\.9\d*|5)[,)])"));
    // Radius 5 makes the box 10 across, and a traced surface may fall slightly short of that.
    // "Box: 9.97 x 10 x 9.95 from (-4.98," matches, while a side of 9.8 or of 10.1 does not. The
    // pattern stops after the first corner coordinate.
    QVERIFY2(box.match(status(mw, "box")).hasMatch(), qPrintable(status(mw, "box")));
    QVERIFY(doc.m_lastRunSeconds > 0);
    QCOMPARE(status(mw, "run"), QStringLiteral("Run: %1 s").arg(doc.m_lastRunSeconds, 0, 'f', 3));
    // A run shorter than half a millisecond would round to the text a document without a run
    // shows, so the comparison above could not tell the two apart.
    QVERIFY(status(mw, "run") != QStringLiteral("Run: 0.000 s"));
    mw->activeFrame()->view()->renderNow();
    // The field is polled with the event loop running, since its text need not be there as soon as
    // renderNow() returns.
    QTRY_VERIFY(status(mw, "frame").startsWith(QStringLiteral("Frame: ")));
    QVERIFY2(QRegularExpression(R"(^Frame: \d+\.\d ms$)").match(status(mw, "frame")).hasMatch(),
             qPrintable(status(mw, "frame")));
    // The bar follows the active document.
    mw->newDocument();
    QCOMPARE(status(mw, "setA"), QStringLiteral("A: none"));
    QCOMPARE(status(mw, "run"), QStringLiteral("Run: 0.000 s"));
  }

  // === Display modes

  void visualizationChecksTheModeShownAndKeys1To5SwitchIt() {
    CMainFrame* mw = start();
    QVERIFY(mw);
    // Without a mesh, 2 (Flat Shading) changes nothing: the points stay checked.
    mw->activeFrame()->host().answerNextOpen(sphere("ball.pwn").toStdString());
    // The path set just before stands in for the file dialog, for one open only; it has to be set
    // before the item is triggered.
    QVERIFY(triggerItem(mw, "&File", "Open pwn file"));
    QCOMPARE(checkedMode(mw), QStringLiteral("Point"));
    QTest::keyClick(mw->activeFrame()->view(), Qt::Key_2);
    QCOMPARE(checkedMode(mw), QStringLiteral("Point"));
    QVERIFY(openAndPolygonize(mw, sphere("ball.pwn"), "0.05"));
    QCOMPARE(checkedMode(mw), QStringLiteral("Flat Shading"));
    // Without a window manager nothing gives the activation back after a dialog.
    mw->activateWindow();
    // Shortcuts fire only in the active window, so keys sent earlier could be lost.
    QVERIFY(QTest::qWaitForWindowActive(mw));
    // Keys 5 and 2 both give mode 0, so the number alone cannot tell them apart; the checked item
    // does. The two steps are kept apart, so each has to change the mode as well.
    const struct {
      Qt::Key key;
      int mode;
      const char* item;
    } steps[] = {{Qt::Key_3, 1, "Wireframe"},
                 {Qt::Key_5, 0, "Flat Shading by Gradient"},
                 {Qt::Key_1, 2, "Point"},
                 {Qt::Key_4, 4, "Smooth Shading by Gradient"},
                 {Qt::Key_2, 0, "Flat Shading"}};
    const CVarnekDoc& doc = mw->activeFrame()->host().document();
    for (const auto& s : steps) {
      QTest::keyClick(mw->activeFrame()->view(), s.key);
      QCOMPARE(doc.m_displayMode, s.mode);
      QCOMPARE(checkedMode(mw), QString::fromLatin1(s.item));
    }
    // The items keep their texts; the keys show beside them.
    QCOMPARE(modeItem(mw, "Wireframe")->shortcut(), QKeySequence(Qt::Key_3));
  }

  // === Pictures and settings

  void saveViewAsImageWritesThePngAtTheViewSizeOrLarger() {
    CMainFrame* mw = start();
    QVERIFY(mw);
    QVERIFY(openAndPolygonize(mw, sphere("ball.pwn"), "0.05"));
    CVarnekView* view = mw->activeFrame()->view();
    const QImage shown = view->grabFramebuffer();

    // Through the menu: the size first, then the file (the suffix is added).
    ModalScript script;
    // Steps are queued in the order the dialogs appear. The checks stay outside the lambdas,
    // because a failing QVERIFY or QCOMPARE returns only from the function it stands in.
    script.then("QInputDialog", [](QWidget* w) {
      auto* d = static_cast<QInputDialog*>(w);
      d->setIntValue(2);
      d->accept();
    });
    const QString twice = m_dir.filePath("twice");
    script.then("QFileDialog", [&](QWidget* w) {
      // This is the object name of the line edit inside Qt's own file dialog; a native dialog
      // would have no such child.
      auto* edit = w->findChild<QLineEdit*>("fileNameEdit");
      edit->setText(twice);
      QTest::keyClick(edit, Qt::Key_Return);
    });
    QVERIFY(triggerItem(mw, "&View", "&Save view as image..."));
    QTRY_VERIFY(script.finished());
    // A file that is missing or unreadable loads as a null image of size 0 x 0, so the size
    // comparison fails for it too.
    const QImage large(twice + ".png");
    QCOMPARE(large.size(), 2 * view->size());
    // Doubling both sides gives about four times the lit pixels; asking for more than three leaves
    // room for edges that do not scale exactly.
    QVERIFY(analyse(large).lit > 3 * analyse(shown).lit);  // four times the area

    const QString once = m_dir.filePath("once.png");
    QVERIFY(mw->saveViewImage(once, 1));
    const QImage same(once);
    QCOMPARE(same.size(), view->size());
    // At factor 1 the file must equal the earlier grab pixel for pixel, so nothing between the two
    // may turn or redraw the view differently.
    QCOMPARE(differingPixels(same, shown), 0);

    // A folder that does not exist: reported with the name, nothing written.
    const QString nowhere = m_dir.filePath("no/such/folder/x.png");
    QString message;
    script.then("QMessageBox", [&](QWidget* w) {
      message = static_cast<QMessageBox*>(w)->text();
      QTest::keyClick(w, Qt::Key_Return);
    });
    // The step for the message box is queued first, as the failing save reports through a modal
    // box that something has to close.
    QVERIFY(!mw->saveViewImage(nowhere, 1));
    QTRY_VERIFY(script.finished());
    QVERIFY2(message.startsWith("Cannot write " + nowhere), qPrintable(message));
  }

  void pointSizeAndBackgroundAreKeptBetweenRuns() {
    CMainFrame* mw = start();
    QVERIFY(mw);
    mw->activeFrame()->host().answerNextOpen(sphere("ball.pwn", 800).toStdString());
    QVERIFY(triggerItem(mw, "&File", "Open pwn file"));
    CVarnekView* view = mw->activeFrame()->view();
    const int thin = analyse(view->grabFramebuffer()).lit;

    ModalScript script;
    script.then("QInputDialog", [](QWidget* w) {
      auto* d = static_cast<QInputDialog*>(w);
      d->setDoubleValue(5);
      d->accept();
    });
    QVERIFY(triggerItem(mw, "&View", "&Point size..."));
    QTRY_VERIFY(script.finished());
    QCOMPARE(mw->viewSettings().pointSize, 5.0f);
    const int thick = analyse(view->grabFramebuffer()).lit;
    // The area of a point grows with the square of its size, but neighbouring points come to
    // overlap, so only a threefold gain is asked for.
    QVERIFY2(thick > 3 * thin, qPrintable(QString("%1 -> %2").arg(thin).arg(thick)));

    script.then("QColorDialog", [](QWidget* w) {
      auto* d = static_cast<QColorDialog*>(w);
      d->setCurrentColor(QColor(20, 30, 40));
      d->accept();
    });
    QVERIFY(triggerItem(mw, "&View", "&Background colour..."));
    QTRY_VERIFY(script.finished());
    // The corner lies outside the drawn sphere and so shows the bare background.
    QCOMPARE(view->grabFramebuffer().pixelColor(0, 0), QColor(20, 30, 40));

    // The next run starts with both.
    m_app.reset();
    // The reset destroyed the first window and its view, so both are fetched anew; what is
    // compared below can only have come through the stored settings.
    mw = start();
    QVERIFY(mw);
    QCOMPARE(mw->viewSettings().pointSize, 5.0f);
    QCOMPARE(mw->viewSettings().background, QColor(20, 30, 40));
    QCOMPARE(mw->activeFrame()->view()->grabFramebuffer().pixelColor(5, 5), QColor(20, 30, 40));
    ViewSettings defaults;
    // The settings are kept between runs, so without this the later tests would start with thick
    // points on a dark background, and meanRedBlue() leaves out only white.
    mw->setViewSettings(defaults);
  }

  void setBIsDrawnInAColourOfItsOwn() {
    CMainFrame* mw = start({"--experiments"});
    QVERIFY(mw);
    mw->activeFrame()->host().answerNextOpen(sphere("b.pwn").toStdString());
    QVERIFY(triggerItem(mw, "Experiments", "32779 Read set B"));
    CVarnekView* view = mw->activeFrame()->view();
    // Makes sure the colouring is on to begin with: the action toggles, so the two measurements
    // would otherwise be swapped.
    QVERIFY(mw->colourSetBAction()->isChecked());
    const auto [warmRed, warmBlue] = meanRedBlue(view->grabFramebuffer());
    mw->colourSetBAction()->trigger();
    QVERIFY(!mw->viewSettings().colourSetB);
    const auto [red, blue] = meanRedBlue(view->grabFramebuffer());
    // Both conditions must hold: blue drops by more than 40 levels against the plain drawing, and
    // red exceeds blue by more than 40. With plain 120/120, a warm 130/60 passes (60 < 80 and 130
    // > 100), while a merely darker 70/70 fails the second.
    QVERIFY2(warmBlue < blue - 40 && warmRed > warmBlue + 40,
             qPrintable(
                 QString("warm %1/%2, plain %3/%4").arg(warmRed).arg(warmBlue).arg(red).arg(blue)));
    // Switches the colouring back on, since the setting outlasts this run.
    mw->colourSetBAction()->trigger();
  }

  void fileDialogsStartInTheLastFolderAndFilterByFormat() {
    CMainFrame* mw = start();
    QVERIFY(mw);
    QDir().mkpath(m_dir.filePath("scans"));
    const QString file = writeSpherePwn(m_dir.filePath("scans/a.pwn"), 300, 4);
    mw->activeFrame()->host().answerNextOpen(file.toStdString());
    QVERIFY(triggerItem(mw, "&File", "Open pwn file"));
    QString folder;
    QStringList filters;
    ModalScript script;
    script.then("QFileDialog", [&](QWidget* w) {
      auto* d = static_cast<QFileDialog*>(w);
      folder = d->directory().absolutePath();
      filters = d->nameFilters();
      d->reject();
    });
    QVERIFY(triggerItem(mw, "&File", "Open pwn file"));
    QTRY_VERIFY(script.finished());
    // The first open got its path without a dialog, yet its folder must be the one remembered.
    QCOMPARE(folder, QFileInfo(file).absolutePath());
    // value() returns an empty string for an index past the end, so a missing filter fails the
    // comparison and does not stop the program.
    QCOMPARE(filters.value(0), QStringLiteral("Point sets (*.pwn)"));
    QCOMPARE(filters.value(1), QStringLiteral("All files(*.*)"));
    // Cancelled: the set read before stays.
    QCOMPARE(mw->activeFrame()->host().document().m_pointsA->count, 300);
  }

  void keyboardAndMouseListsEveryKeyAndDrag() {
    CMainFrame* mw = start();
    QVERIFY(mw);
    QString text;
    ModalScript script;
    script.then("keyboardAndMouse", [&](QWidget* w) {
      text = static_cast<QMessageBox*>(w)->text();
      QTest::keyClick(w, Qt::Key_Return);
    });
    QVERIFY(triggerItem(mw, "&Help", "&Keyboard and mouse"));
    QTRY_VERIFY(script.finished());
    // The item is also the failure message, so a missing entry is named in the test's output.
    for (const char* item : {"left drag", "right drag", "middle drag", "wheel", "double-click, F",
                             "arrow keys", "1 to 5", "Ctrl+O"})
      QVERIFY2(text.contains(QString::fromLatin1(item)), item);
  }

  // === Mends

  void cascadeKeepsEveryWindowUsable_data() {
    // Each row runs the test below once with its number of windows.
    QTest::addColumn<int>("windows");
    QTest::newRow("one") << 1;
    QTest::newRow("three") << 3;
  }

  void cascadeKeepsEveryWindowUsable() {
    QFETCH(int, windows);
    CMainFrame* mw = start();
    QVERIFY(mw);
    // Counts from 1 because a started workbench already has one document window: for three windows
    // this adds two.
    for (int i = 1; i < windows; ++i) mw->newDocument();
    QVERIFY(triggerItem(mw, "&Window", "&Cascade"));
    const QSize area = mw->mdiArea()->viewport()->size();
    for (CChildFrame* f : mw->frames()) {
      QVERIFY2(f->view()->height() > area.height() / 3 && f->view()->width() > area.width() / 3,
               qPrintable(QString("%1 x %2 in %3 x %4")
                              .arg(f->view()->width())
                              .arg(f->view()->height())
                              .arg(area.width())
                              .arg(area.height())));
      // A child frame's geometry is in the coordinates of the viewport, whose rect() starts at
      // 0,0, so the two compare directly. A frame that reaches past any edge fails.
      QVERIFY(mw->mdiArea()->viewport()->rect().contains(f->geometry()));
    }
  }

  void polygonizeDialogTakesWhatIsTypedAtOnce() {
    CMainFrame* mw = start();
    QVERIFY(mw);
    mw->activeFrame()->host().answerNextOpen(sphere("ball.pwn").toStdString());
    QVERIFY(triggerItem(mw, "&File", "Open pwn file"));
    QString focused;
    ModalScript script;
    script.then("dialog131", [&](QWidget* d) {
      // The dialog's own focus, whether or not its window is active yet.
      QWidget* field = d->focusWidget();
      focused = field ? field->objectName() : QString();
      // Without a focused field the dialog is rejected so that it does not stay open and block the
      // test; the name remains empty and the comparison below reports it.
      if (!field) return static_cast<QDialog*>(d)->reject();
      // Typed over the selected default, then Return.
      QTest::keyClicks(field, "0.05");
      QTest::keyClick(field, Qt::Key_Return);
    });
    QVERIFY(triggerItem(mw, "&Edit", "Polygonize"));
    // Needs no polling: the dialog has run and closed by the time the trigger returns.
    QVERIFY(script.finished());
    QCOMPARE(focused, QStringLiteral("control1000"));
    const CVarnekDoc& doc = mw->activeFrame()->host().document();
    // Shows that the typing replaced the default; digits added to the old text would have given
    // another number.
    QCOMPARE(doc.m_polygonizationDlg.m_gridSize, 0.05f);
  }

  void movementToolStaysAboveTheMainWindow() {
    CMainFrame* mw = start({"--experiments"});
    QVERIFY(mw);
    mw->activeFrame()->host().answerNextOpen(sphere("b.pwn", 200, 2).toStdString());
    QVERIFY(triggerItem(mw, "Experiments", "32779 Read set B"));
    QVERIFY(triggerItem(mw, "Experiments", "32784 Movement"));
    QWidget* tool = mw->activeFrame()->host().movementWindow();
    QTRY_VERIFY(tool->isVisible());
    QVERIFY(tool->isWindow());
    // The native window must exist before its transient parent is asked for in the next check.
    QVERIFY(tool->windowHandle());
    // What a window manager keeps above: a window transient for the main one.
    QCOMPARE(tool->windowHandle()->transientParent(), mw->windowHandle());
    // Using the menus leaves it shown.
    QVERIFY(triggerItem(mw, "Visualization", "Point"));
    QVERIFY(tool->isVisible());
  }

  void theRootVisualWarningIsSilencedAndNothingElse() {
    // Set before the workbench starts, so that a matching warning at any point from there on fails
    // the test, including those from the menu popup and the dialog below.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("root_visual")));
    CMainFrame* mw = start();
    QVERIFY(mw);
    QMenu* file = barMenu(mw, "&File");
    file->popup(mw->mapToGlobal(QPoint(10, 10)));
    QTRY_VERIFY(file->isVisible());
    file->hide();
    ModalScript script;
    script.then("keyboardAndMouse", [](QWidget* w) { QTest::keyClick(w, Qt::Key_Return); });
    QVERIFY(triggerItem(mw, "&Help", "&Keyboard and mouse"));
    QTRY_VERIFY(script.finished());
    // Qt Test fails the test if an announced message does not arrive, so this proves that the
    // filter still lets unrelated warnings through.
    QTest::ignoreMessage(QtWarningMsg, "other warnings still arrive");
    qWarning("other warnings still arrive");
  }
};

// Supplies main(). The moc output is included after it because the Q_OBJECT class is defined in
// this source file and not in a header.
QTEST_MAIN(MainFrameTest)
#include "main_frame_test.moc"
