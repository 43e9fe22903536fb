// The workbench driven like a user: menus, accelerators, dialogs, the mouse
// and the keys, on a real X server. Pictures are grabbed from the views and
// kept under the build directory.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSettings>
#include <QSurfaceFormat>
#include <QTemporaryDir>
#include <QtTest>
#include <clocale>
#include <cmath>
#include <functional>

#include "data/file_formats.h"
#include "document/varnek_doc.h"
#include "tests/workbench/workbench_test_support.h"
#include "workbench/application.h"
#include "workbench/drawing.h"
#include "workbench/main_frame.h"
#include "workbench/parameter_dialog.h"
#include "workbench/qt_platform.h"
#include "workbench/varnek_view.h"

using namespace varnek;
using namespace varnek::testing;

// Drives the workbench through its real widgets and checks three things against each other: the
// document's fields, the texts on screen and the pixels of grabbed pictures. Qt Test runs the
// private slots one by one. A typical test starts a workbench into m_app, queues its answers in a
// ModalScript, triggers a command and only then compares, because a modal dialog holds the command
// until it is answered. Values seen inside a dialog are copied out by the queued lambda and judged
// after the command has returned. cleanup() destroys the workbench between tests, while the
// temporary directory lives on for the whole object.
class WorkbenchTest : public QObject {
  Q_OBJECT

 public:
  // QTEST_MAIN calls a static initMain() before it constructs the application object, so settings
  // that must precede QApplication belong here and not in init().
  static void initMain() { prepareTestProcess(); }

 private:
  // One directory serves the whole run and is not emptied between tests. Tests therefore meet each
  // other's files, and "ball.pwn" is written by several of them with different point counts.
  QTemporaryDir m_dir;
  // Resetting this ends the workbench. Tests that reset it halfway fetch a new main frame from
  // start() and leave the old pointer alone.
  std::unique_ptr<CVarnekApp> m_app;

  // Callers check the result with QVERIFY themselves, because that macro returns only from the
  // function in which it stands.
  CMainFrame* start(QStringList arguments = {}) { return startWorkbench(m_app, arguments); }

  // Writes a sphere cloud of n points into m_dir and returns its path, ready for the file dialog,
  // openFile() or the command line.
  QString sphere(const QString& name, int n = 2500, double radius = 8) {
    return testing::writeSpherePwn(m_dir.filePath(name), n, radius);
  }

  // File > Save mesh as `base` (the command adds .poly); true when the file's
  // bytes are those of `varnek-cli polygonize input --grid-size grid`.
  bool savedMeshIsTheCommandLines(CMainFrame* mw, ModalScript& script, const QString& base,
                                  const QString& input, const QString& grid) {
    // The answer is queued before the command is triggered, since triggerItem() does not return
    // while the dialog is open. The captured references stay valid because the lambda runs inside
    // that call.
    script.then("QFileDialog", [&](QWidget* w) {
      auto* edit = w->findChild<QLineEdit*>("fileNameEdit");
      edit->setText(base);
      QTest::keyClick(edit, Qt::Key_Return);
    });
    // Failures come back as false instead of through QVERIFY, whose bare return would not compile
    // in a function returning bool.
    if (!triggerItem(mw, "&File", "Save mesh") || !script.finished()) return false;
    // The command line writes beside the workbench's file, not over it: base "mesh" gives
    // "mesh.poly" and "mesh_cli.poly".
    const QString cliOut = base + "_cli.poly";
    QProcess cli;
    cli.start(QStringLiteral(VARNEK_CLI),
              {"polygonize", input, "-o", cliOut, "--grid-size", grid, "--no-progress"});
    // Two minutes at the longest. waitForFinished() is also false when the program could not be
    // started, so a missing executable fails the comparison too.
    if (!cli.waitForFinished(120000) || cli.exitCode() != 0) return false;
    // Existence is tested first, so that the byte comparison never rests on a file the save
    // command did not write.
    return QFile::exists(base + ".poly") && fileBytes(base + ".poly") == fileBytes(cliOut);
  }

 private slots:
  // Runs before each test and before each row of a data-driven one.
  void init() { QVERIFY(m_dir.isValid()); }
  // The workbench goes first, then the events its destruction left behind are delivered, so that
  // they do not reach the next test's workbench.
  void cleanup() {
    m_app.reset();
    QCoreApplication::processEvents();
  }

  // === Start-up, menus and windows

  void startsWithOneEmptyDocumentAndTheDocumentMenus() {
    CMainFrame* mw = start();
    QVERIFY(mw);
    QCOMPARE(mw->frames().size(), size_t(1));
    CChildFrame* frame = mw->frames().front();
    QCOMPARE(frame->windowTitle(), QStringLiteral("MPU1"));
    // The main window's title is the application's name followed by the active document window's
    // title. Without a document only "MPU" is left, as checked further down.
    QCOMPARE(mw->windowTitle(), QStringLiteral("MPU - MPU1"));
    CVarnekDoc& doc = frame->host().document();
    QVERIFY(!doc.m_pointsA && !doc.m_mesh);

    // The document menus in their order; the workbench's own View and Help beside them.
    QCOMPARE(barTexts(mw), (QStringList{"&File", "&Edit", "Visualization", "&View", "&Window",
                                        "Infomation", "&Help"}));
    // A dash stands for a separator. The text after the tab is the shortcut shown beside the item.
    QCOMPARE(itemTexts(barMenu(mw, "&File")),
             (QStringList{"Open pwn file", "-", "Save mesh", "Export mesh...", "-", "Recent File",
                          "-", "&New\tCtrl+N", "&Close", "-", "E&xit"}));
    // The ellipsis is not ASCII, so that one entry goes through fromUtf8 to compare equal to the
    // menu's text.
    QCOMPARE(itemTexts(barMenu(mw, "&Edit")),
             (QStringList{"Polygonize", "MPU settings", "-", "Polygonize with sharp features",
                          QString::fromUtf8("Estimate normals\u2026"), "-", "Trim to data",
                          "Noise floor", "Automatic resolution", "Closed solid"}));
    QVERIFY(mw->action(command::kTrimToData)->isCheckable());
    QVERIFY(mw->action(command::kTrimToData)->isChecked());
    QVERIFY(doc.m_trimToData);
    // The check item turns the document's trimming off and on again.
    QVERIFY(triggerItem(mw, "&Edit", "Trim to data"));
    // The setting and the check mark are compared separately, both ways, because either could
    // change without the other.
    QVERIFY(!doc.m_trimToData);
    QVERIFY(!mw->action(command::kTrimToData)->isChecked());
    QVERIFY(triggerItem(mw, "&Edit", "Trim to data"));
    QVERIFY(doc.m_trimToData);
    QVERIFY(mw->action(command::kTrimToData)->isChecked());
    QCOMPARE(itemTexts(barMenu(mw, "Visualization")),
             (QStringList{"Point", "Flat Shading", "Wireframe", "Smooth Shading by Gradient",
                          "Flat Shading by Gradient"}));
    QCOMPARE(itemTexts(barMenu(mw, "&Window")),
             (QStringList{"&New Window", "&Cascade", "&Tile", "&Arrange Icons"}));
    QCOMPARE(itemTexts(barMenu(mw, "Infomation")), (QStringList{"Time"}));
    // With no recent files the placeholder stands there disabled. Once files have been opened,
    // numbered paths take its place, as the recent files test shows.
    QVERIFY(!mw->action(command::kRecentFile)->isEnabled());
    QCOMPARE(mw->action(command::kNew)->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_N));

    // The view got a context that runs the fixed-function pipeline.
    const QImage empty = frame->view()->grabFramebuffer();
    // A core profile has no fixed-function pipeline, so the drawing code depends on the driver
    // granting a compatibility context.
    QVERIFY2(frame->view()->glVersion().contains("Compatibility Profile"),
             qPrintable(frame->view()->glVersion()));
    // A driver may grant more depth bits than were asked for, hence a lower bound and not an exact
    // number.
    QVERIFY(frame->view()->depthBits() >= 16);
    // An empty document draws nothing, so the background count must equal the whole area: a view
    // of 400 by 300 pixels would have to give 120000.
    QCOMPARE(analyse(empty).background, empty.width() * empty.height());

    // Closing the last document window leaves the short bar.
    QVERIFY(triggerItem(mw, "&File", "&Close"));
    // The window may go only when the event loop runs again. QTRY_VERIFY keeps processing events
    // until the condition holds or its time is up.
    QTRY_VERIFY(mw->frames().empty());
    QCOMPARE(barTexts(mw), (QStringList{"&File", "&Help"}));
    QCOMPARE(itemTexts(barMenu(mw, "&File")),
             (QStringList{"&New\tCtrl+N", "-", "Recent File", "-", "E&xit"}));
    QCOMPARE(mw->windowTitle(), QStringLiteral("MPU"));

    // Ctrl+N opens a new empty document, numbered on.
    QTest::keyClick(mw, Qt::Key_N, Qt::ControlModifier);
    QCOMPARE(mw->frames().size(), size_t(1));
    // The number is not taken from the open windows: none is open at this point, yet the new
    // document is 2 and not 1 again.
    QCOMPARE(mw->frames().front()->windowTitle(), QStringLiteral("MPU2"));
    // Seven is the length of the full bar listed above, so the document menus are back.
    QCOMPARE(barTexts(mw).size(), 7);

    // Exit asks nothing: nothing is ever modified.
    QVERIFY(triggerItem(mw, "&File", "E&xit"));
    // Exit closes the window but does not destroy the main frame, which m_app still keeps. That is
    // why mw can be asked here.
    QVERIFY(!mw->isVisible());
    QVERIFY(mw->frames().empty());
  }

  void experimentsMenuListsEveryCommandWithoutMenuItem() {
    CMainFrame* plain = start();
    QVERIFY(plain);
    QVERIFY(!barMenu(plain, "Experiments"));
    // No item and no accelerator of the plain workbench sends them.
    const QList<int> hidden{32776, 32779, 32780, 32781, 32782, 32783,
                            32784, 32785, 32786, 32787, 32788};
    // findChildren() searches recursively, so actions inside menus are covered as well. An action
    // without a number yields 0, which is not in the list.
    for (QAction* a : plain->findChildren<QAction*>())
      QVERIFY2(!hidden.contains(a->data().toInt()), qPrintable(a->text()));
    // The plain workbench has been examined and makes way for one started with the switch.
    // Pointers such as plain are dead from here on.
    m_app.reset();

    CMainFrame* mw = start({"--experiments"});
    QVERIFY(mw);
    QMenu* menu = barMenu(mw, "Experiments");
    QVERIFY(menu);
    QList<int> ids;
    for (QAction* a : menu->actions())
      if (!a->isSeparator()) {
        ids << a->data().toInt();
        // Each item's text begins with its own command number and a space, as in "32776 Boundary
        // detection", so text and number cannot drift apart.
        QVERIFY2(a->text().startsWith(QString::number(a->data().toInt()) + " "),
                 qPrintable(a->text()));
      }
    // Only presence is required. The menu may hold more commands, in any order.
    for (int id : {32776, 32779, 32780, 32781, 32782, 32783, 32784, 32785, 32786, 32787, 32788})
      QVERIFY2(ids.contains(id), qPrintable(QString::number(id)));
    // Sent from the menu, a hidden command reaches the document.
    CVarnekDoc& doc = mw->activeFrame()->host().document();
    // The document is filled by hand, without a file: flat display and a set A of three allocated
    // points, enough for the command to get as far as its dialog.
    doc.m_displayMode = 0;
    doc.m_pointsA = std::make_unique<PointSet>();
    doc.m_pointsA->allocate(3);
    ModalScript boundary;
    // Escape leaves the dialog without running anything. That it appeared at all shows the command
    // arrived.
    boundary.then("dialog134", [](QWidget* d) { QTest::keyClick(d, Qt::Key_Escape); });
    QVERIFY(triggerItem(mw, "Experiments", "32776 Boundary detection"));
    QVERIFY(boundary.finished());

    ModalScript script;
    QString text;
    script.then("dialog100", [&](QWidget* d) {
      text = d->windowTitle();
      // Each label is put behind a bar, so the search for "|Varnek Version 1.0" below finds it
      // only at the start of a label.
      for (QLabel* l : d->findChildren<QLabel*>()) text += "|" + l->text();
      QTest::keyClick(d, Qt::Key_Return);
    });
    // Sent by number straight to the main frame, the way a menu item or an accelerator would end
    // up there.
    mw->onCommand(command::kAbout);
    QVERIFY(script.finished());
    QVERIFY2(text.startsWith("About Varnek") && text.contains("|Varnek Version 1.0"),
             qPrintable(text));
  }

  void newWindowShowsTheSameDocumentAndCloseClosesBoth() {
    CMainFrame* mw = start();
    QVERIFY(mw);
    QVERIFY(triggerItem(mw, "&Window", "&New Window"));
    const auto frames = mw->frames();
    QCOMPARE(frames.size(), size_t(2));
    // The addresses are compared: both windows hang on one host and so on one document, not on two
    // equal ones.
    QCOMPARE(&frames[0]->host(), &frames[1]->host());
    // The suffix appears only while a document has more than one window. With a single one the
    // title was plain "MPU1".
    QCOMPARE(frames[0]->windowTitle(), QStringLiteral("MPU1:1"));
    QCOMPARE(frames[1]->windowTitle(), QStringLiteral("MPU1:2"));
    // A command renders the document's first view at once; the other one
    // shows the change at its next repaint.
    QTest::qWait(50);
    // The wait before this lets paints still pending from opening the windows run out. Otherwise
    // they would be counted as the command's.
    const int first = frames[0]->view()->paintCount(), second = frames[1]->view()->paintCount();
    QVERIFY(triggerItem(mw, "Visualization", "Point"));
    // This must stay before the QTRY check below. That one runs the event loop, in which the
    // second view may repaint and change its count.
    QCOMPARE(frames[1]->view()->paintCount(), second);
    QTRY_VERIFY(frames[0]->view()->paintCount() > first);
    // The arranging items are only shown to exist and to run. No positions are compared.
    QVERIFY(triggerItem(mw, "&Window", "&Tile"));
    QVERIFY(triggerItem(mw, "&Window", "&Cascade"));
    QVERIFY(triggerItem(mw, "&Window", "&Arrange Icons"));
    // Close is sent once, yet both windows go, because it closes the document and not just the
    // active window.
    QVERIFY(triggerItem(mw, "&File", "&Close"));
    QTRY_VERIFY(mw->frames().empty());
  }

  // The document's own check items: each toggles its setting and shows it.
  void checkItemsToggleTheDocumentsSettingAndShowIt() {
    CMainFrame* mw = start();
    QVERIFY(mw);
    CVarnekDoc& doc = mw->activeFrame()->host().document();
    QMenu* edit = barMenu(mw, "&Edit");
    QVERIFY(edit);
    // Each row pairs an item's text with a function reading the setting, so the loop sees the
    // document's present value and not a copy taken at the start.
    const struct {
      const char* text;
      std::function<bool()> setting;
      bool initially;
    } items[] = {
        {"Noise floor", [&] { return doc.m_noiseFloor; }, true},
        {"Automatic resolution", [&] { return doc.m_automaticGridSize && doc.m_automaticMaxError; },
         false},
    };
    for (const auto& c : items) {
      // The menu is never popped up here, so aboutToShow is emitted by hand to let it refresh its
      // items as it would for a user. The item is looked up afresh on each call.
      auto item = [&] {
        emit edit->aboutToShow();
        for (QAction* a : edit->actions())
          if (a->text() == QString::fromUtf8(c.text)) return a;
        // The cast gives both return statements the same type, without which the lambda's return
        // type could not be deduced.
        return static_cast<QAction*>(nullptr);
      };
      QVERIFY2(item() && item()->isCheckable(), c.text);
      QVERIFY2(c.setting() == c.initially && item()->isChecked() == c.initially, c.text);
      QVERIFY(triggerItem(mw, "&Edit", c.text));
      // The first click must change both the setting and the mark. The second, below, must bring
      // both back.
      QVERIFY2(c.setting() != c.initially && item()->isChecked() != c.initially, c.text);
      QVERIFY(triggerItem(mw, "&Edit", c.text));
      QVERIFY2(c.setting() == c.initially && item()->isChecked() == c.initially, c.text);
    }
    // Off again means both settings off, not only the grid's.
    QVERIFY(!doc.m_automaticMaxError);
  }

  void closedSolidItemTogglesTheDocumentsSettingAndShowsIt() {
    CMainFrame* mw = start();
    QVERIFY(mw);
    CVarnekDoc& doc = mw->activeFrame()->host().document();
    QMenu* edit = barMenu(mw, "&Edit");
    QVERIFY(edit);
    // Found by its command number instead of its text, so the same action object serves for the
    // whole test.
    QAction* item = mw->action(command::kWatertight);
    QVERIFY(item && item->isCheckable());
    // The mark is read only after this signal, here and after each click, so that the menu has had
    // its chance to update it.
    emit edit->aboutToShow();
    QVERIFY(!doc.m_watertight && !item->isChecked());
    QVERIFY(triggerItem(mw, "&Edit", "Closed solid"));
    emit edit->aboutToShow();
    QVERIFY(doc.m_watertight && item->isChecked());
    QVERIFY(triggerItem(mw, "&Edit", "Closed solid"));
    emit edit->aboutToShow();
    QVERIFY(!doc.m_watertight && !item->isChecked());
  }

  // === Dialogs

  void estimateNormalsGivesABareCloudItsNormals() {
    CMainFrame* mw = start();
    QVERIFY(mw);
    CChildFrame* frame = mw->activeFrame();
    CVarnekDoc& doc = frame->host().document();
    // A sphere of radius 8 as bare positions.
    QFile bare(m_dir.filePath("ball.xyz"));
    QVERIFY(bare.open(QIODevice::WriteOnly));
    // The golden angle, about 2.4 radians. Turning by it from point to point spreads the points
    // evenly and without visible rows.
    const double golden = 3.14159265358979 * (3.0 - std::sqrt(5.0));
    for (int i = 0; i < 2000; ++i) {
      // Heights fall in equal steps from 0.9995 to -0.9995. The half step keeps points off the
      // poles, where r would be 0. For the first point r is about 0.032, or 0.25 after scaling by
      // 8.
      const double z = 1.0 - 2.0 * (i + 0.5) / 2000, r = std::sqrt(1.0 - z * z);
      bare.write(QStringLiteral("%1 %2 %3\n")
                     .arg(8 * r * std::cos(golden * i), 0, 'f', 6)
                     .arg(8 * r * std::sin(golden * i), 0, 'f', 6)
                     .arg(8 * z, 0, 'f', 6)
                     .toLatin1());
    }
    // Closing flushes the text to disk before the workbench reads the same file.
    bare.close();
    QVERIFY(mw->openFileIn(*frame, m_dir.filePath("ball.xyz")));
    // Confirms the starting point: a file of bare positions leaves the set without normals.
    QVERIFY(doc.m_pointsA && !doc.pointsAHaveNormals());

    ModalScript script;
    QString title;
    script.then("dialog137", [&](QWidget* d) {
      title = d->windowTitle();
      QCOMPARE(d->findChild<QLineEdit*>("control1002")->text(), QStringLiteral("20"));
      d->findChild<QRadioButton*>("control1011")->setChecked(true);  // towards the viewpoint
      // The viewpoint is the origin, which is the centre of this sphere. All points see it from
      // the outside, so one rule must settle all the normals alike.
      for (int c : {1013, 1014, 1015})
        d->findChild<QLineEdit*>(QStringLiteral("control%1").arg(c))->setText("0");
      QTest::keyClick(d, Qt::Key_Return);
    });
    QVERIFY(triggerItem(mw, "&Edit", QString::fromUtf8("Estimate normals\u2026")));
    QVERIFY(script.finished());
    QCOMPARE(title, QStringLiteral("Estimate Normals"));
    QCOMPARE(doc.lastOutcome(), CommandOutcome::done);
    // Mode 2 is the point display that opening a cloud also selects.
    QCOMPARE(doc.m_displayMode, 2);
    // Facing the centre in the file's sense: stored normals point away from it.
    const PointSet& set = *doc.m_pointsA;
    int away = 0;
    for (int i = 0; i < set.count; ++i) {
      const Float3 &p = set.points[i], &n = set.normals[i];
      // For a sphere around the origin the position itself points outward, so a positive dot
      // product means an outward normal. For p = (8, 0, 0) and n = (1, 0, 0) it is 8. The
      // comparison adds 1 or 0.
      away += p.x * n.x + p.y * n.y + p.z * n.z > 0;
    }
    QCOMPARE(away, 2000);
    const Picture picture = analyse(frame->view()->grabFramebuffer());
    // The threshold only separates a drawn cloud from a blank or unlit picture. It is no exact
    // expectation.
    QVERIFY2(picture.lit > 1000, qPrintable(QString::number(picture.lit)));
  }

  void timeOnNewDocumentShowsZeros() {
    CMainFrame* mw = start();
    QVERIFY(mw);
    ModalScript script;
    QStringList shown;
    // Title, values, enabled states and the missing cancel button go into one list, so a single
    // comparison below checks all of them and their order.
    script.then("dialog130", [&](QWidget* d) {
      shown << d->windowTitle();
      for (int c : {1000, 1001, 1002}) {
        auto* e = d->findChild<QLineEdit*>(QStringLiteral("control%1").arg(c));
        shown << e->text() << (e->isEnabled() ? "enabled" : "disabled");
      }
      shown << (d->findChild<QPushButton*>("control2") ? "cancel" : "no cancel");
      QTest::keyClick(d, Qt::Key_Return);
    });
    QVERIFY(triggerItem(mw, "Infomation", "Time"));
    QVERIFY(script.finished());
    QCOMPARE(shown, (QStringList{"Time & Evaluation", "0", "disabled", "0", "disabled", "0",
                                 "disabled", "no cancel"}));
  }

  void cancelLeavesEveryFieldAndTheNextOpeningShowsThem() {
    CMainFrame* mw = start();
    QVERIFY(mw);
    CFunctionPropertiesDlg record;
    // Two fields are moved off their defaults, so the reopened dialog must show this record and
    // not just a fresh one.
    record.m_alpha = 0.5f;
    record.m_nmin = 9;
    const CFunctionPropertiesDlg before = record;
    ModalScript script;
    script.then("dialog136", [&](QWidget* d) {
      QCOMPARE(d->windowTitle(), QStringLiteral("Function Properties"));
      QCOMPARE(d->findChild<QPushButton*>("control2")->text(), QStringLiteral("CANCEL"));
      // All fields are overwritten before cancelling. A dialog that stored its entries too early
      // would show 7 at the next opening.
      for (QLineEdit* e : d->findChildren<QLineEdit*>()) e->setText("7");
      d->findChild<QCheckBox*>("control1025")->setChecked(false);
      QTest::mouseClick(d->findChild<QPushButton*>("control2"), Qt::LeftButton);
    });
    QStringList reopened;
    script.then("dialog136", [&](QWidget* d) {
      // The order of these controls is the order of the expected list: 1000 must show the 0.5 and
      // 1024 the 9 set above, and the rest show the record's defaults.
      for (int c : {1000, 1001, 1026, 1012, 1023, 1024})
        reopened << d->findChild<QLineEdit*>(QStringLiteral("control%1").arg(c))->text();
      reopened << (d->findChild<QCheckBox*>("control1025")->isChecked() ? "1" : "0");
      QTest::keyClick(d, Qt::Key_Escape);
    });
    // The two runs use up the two queued answers in order. The first ends by the CANCEL button,
    // the second by Escape, and both must report false.
    QVERIFY(!runParameterDialog(mw, record));
    QVERIFY(!runParameterDialog(mw, record));
    QVERIFY(script.finished());
    QCOMPARE(reopened, (QStringList{"0.5", "1.2", "0.7", "0.9", "0.1", "9", "1"}));
    QCOMPARE(record.m_alpha, before.m_alpha);
    QCOMPARE(record.m_nmin, before.m_nmin);
    QCOMPARE(record.m_useSharpFeatures, 1);
  }

  void invalidEntryIsReportedAndKeepsTheDialogOpen_data() {
    // Qt Test runs the function of the same name once for each row added here, and QFETCH reads
    // the columns by these names.
    QTest::addColumn<QStringList>("entries");  // control=text pairs
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("focused");
    QTest::newRow("fraction in an integer")
        << QStringList{"control1002=1.5"} << QString("Please enter an integer.")
        << QString("control1002");
    QTest::newRow("word in a real") << QStringList{"control1000=abc"}
                                    << QString("Please enter a number.") << QString("control1000");
    QTest::newRow("empty box field") << QStringList{"control1015="}
                                     << QString("Please enter a number.") << QString("control1015");
    QTest::newRow("decimal comma") << QStringList{"control1003=0,5"}
                                   << QString("Please enter a number.") << QString("control1003");
    // Written correctly, but the largest single precision number is about 3.4e38, so the entry
    // must be refused and not stored as infinity.
    QTest::newRow("beyond single precision")
        << QStringList{"control1011=1e39"} << QString("Please enter a number.")
        << QString("control1011");
    // Max_Error is shown below Max_Level but exchanged before it.
    QTest::newRow("first in exchange order")
        << QStringList{"control1002=x", "control1001=y"} << QString("Please enter a number.")
        << QString("control1001");
  }

  void invalidEntryIsReportedAndKeepsTheDialogOpen() {
    QFETCH(QStringList, entries);
    QFETCH(QString, message);
    QFETCH(QString, focused);
    CMainFrame* mw = start();
    QVERIFY(mw);
    CPolygonizationDlg record;
    ModalScript script;
    QString reported, focus;
    bool stillOpen = false;
    script.then("dialog131", [&](QWidget* d) {
      // In the row that spoils control1000 itself, the loop below replaces this text.
      d->findChild<QLineEdit*>("control1000")->setText(" 0.25 ");  // valid, blanks allowed
      for (const QString& e : entries) {
        // split() keeps empty parts, so "control1015=" gives the name and an empty text, which
        // clears the field.
        const QStringList kv = e.split('=');
        d->findChild<QLineEdit*>(kv[0])->setText(kv[1]);
      }
      // The message box opens inside this key press and is answered there by the second queued
      // step. When keyClick() returns, the box is gone, and the lines below see the dialog as the
      // user gets it back.
      QTest::keyClick(d, Qt::Key_Return);  // OK is the default button
      stillOpen = d->isVisible();
      if (d->focusWidget()) focus = d->focusWidget()->objectName();
      // Mend the entries and confirm.
      for (const QString& e : entries) d->findChild<QLineEdit*>(e.split('=')[0])->setText("3");
      QTest::keyClick(d, Qt::Key_Return);
    });
    script.then("QMessageBox", [&](QWidget* box) {
      reported = static_cast<QMessageBox*>(box)->text();
      QTest::keyClick(box, Qt::Key_Return);
    });
    // True because the second Return confirms the mended entries. The refused first attempt does
    // not end the dialog.
    QVERIFY(runParameterDialog(mw, record));
    QVERIFY(script.finished());
    QCOMPARE(reported, message);
    QVERIFY(stillOpen);
    QCOMPARE(focus, focused);
    // Only the row that spoiled control1000 has its grid size mended to 3. In the others the
    // blank-padded 0.25 must have arrived.
    const bool gridMended = entries.join(' ').contains("control1000=");
    QCOMPARE(record.m_gridSize, gridMended ? 3.0f : 0.25f);
  }

  void numbersReadTheSameInEveryLocale() {
    // German writes a decimal comma and groups thousands with a dot. A parser that followed the
    // default locale would take "0,125" and read "1.000" as one thousand.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    float value = 0;
    QVERIFY(parseReal("0.125", value));
    QCOMPARE(value, 0.125f);
    QVERIFY(!parseReal("0,125", value));
    // The nearest float to 0.01 is about 0.0099999998. The text must be the short form a user
    // would type.
    QCOMPARE(formatReal(0.01f), QStringLiteral("0.01"));
    QCOMPARE(formatReal(-1234.5f), QStringLiteral("-1234.5"));
    int n = 0;
    QVERIFY(parseInteger(" -12 ", n));
    QCOMPARE(n, -12);
    QVERIFY(!parseInteger("1.000", n));
    // The default locale belongs to the whole process, so it is set to the C locale again for the
    // tests that follow.
    QLocale::setDefault(QLocale::c());
  }

  // === The main road

  void mainRoadThroughTheMenus() {
    CMainFrame* mw = start();
    QVERIFY(mw);
    CChildFrame* frame = mw->activeFrame();
    CVarnekView* view = frame->view();
    CVarnekDoc& doc = frame->host().document();
    const QString pwn = sphere("ball.pwn");
    // A null pointer only asks for the current locale and changes nothing. The C library's number
    // format is separate from Qt's default locale, so it is noted in the log.
    qInfo("numbers in this process's C library locale: %s", std::setlocale(LC_NUMERIC, nullptr));

    // Open through the real file dialog.
    ModalScript script;
    script.then("QFileDialog", [&](QWidget* w) {
      auto* edit = w->findChild<QLineEdit*>("fileNameEdit");
      edit->setText(pwn);
      QTest::keyClick(edit, Qt::Key_Return);
    });
    QVERIFY(triggerItem(mw, "&File", "Open pwn file"));
    QVERIFY(script.finished());
    // The title carries the bare file name and the point count, without the directory.
    QCOMPARE(frame->windowTitle(), QStringLiteral("ball.pwn     #points: 2500"));
    QCOMPARE(doc.m_displayMode, 2);
    // value(0) gives an empty string on an empty list, so a missing entry fails the comparison
    // instead of indexing past the end.
    QCOMPARE(mw->recentFiles().value(0), pwn);

    const QImage points = view->grabFramebuffer();
    points.save(artifact("points"));
    const Picture pp = analyse(points);
    QVERIFY(pp.cornersWhite);
    QVERIFY2(pp.lit > 1000, qPrintable(QString::number(pp.lit)));
    // The colour triples run red, green, blue, so index 0 against index 2 compares red with blue.
    QVERIFY(pp.right[0] > pp.right[2]);  // red light from the right
    QVERIFY(pp.left[2] > pp.left[0]);    // blue from the upper left
    QVERIFY(pp.top[1] > pp.bottom[1]);   // nothing lights from below

    // Polygonize: the dialog proposes the points' box.
    Float3 lo, hi;
    doc.m_pointsA->boundingBox(lo, hi);
    QStringList box;
    script.then("dialog131", [&](QWidget* d) {
      // The controls are read in pairs, lower then upper bound for x, y and z, to match the
      // expected list below. Their numbers do not follow that order.
      for (int c : {1015, 1011, 1016, 1013, 1017, 1014})
        box << d->findChild<QLineEdit*>(QStringLiteral("control%1").arg(c))->text();
      // The same grid size is handed to the command line further down. The two files can only be
      // equal if both values agree.
      d->findChild<QLineEdit*>("control1000")->setText("0.02");
      QTest::keyClick(d, Qt::Key_Return);
    });
    QVERIFY(triggerItem(mw, "&Edit", "Polygonize"));
    QVERIFY(script.finished());
    QCOMPARE(box, (QStringList{formatReal(lo.x), formatReal(hi.x), formatReal(lo.y),
                               formatReal(hi.y), formatReal(lo.z), formatReal(hi.z)}));
    QVERIFY(doc.m_mesh);
    const int triangles = doc.m_mesh->polygonCount;
    QVERIFY(triangles > 1000);
    QCOMPARE(frame->windowTitle(),
             QStringLiteral("ball.pwn     #points: 2500    #triangles:%1").arg(triangles));
    QCOMPARE(doc.m_displayMode, 0);

    // "Time" shows the run's statistics.
    QStringList statistics;
    script.then("dialog130", [&](QWidget* d) {
      for (int c : {1000, 1001, 1002})
        statistics << d->findChild<QLineEdit*>(QStringLiteral("control%1").arg(c))->text();
      QTest::keyClick(d, Qt::Key_Return);
    });
    QVERIFY(triggerItem(mw, "Infomation", "Time"));
    QVERIFY(script.finished());
    // Compared as text through formatReal(), because the dialog shows the time in that form.
    QCOMPARE(statistics, (QStringList{formatReal(doc.m_statisticsDlg.m_time),
                                      QString::number(doc.m_statisticsDlg.m_functionCalls),
                                      QString::number(doc.m_statisticsDlg.m_cells)}));
    QVERIFY(doc.m_statisticsDlg.m_functionCalls > 0 && doc.m_statisticsDlg.m_cells > 0);

    // Kept for the rest of the test: the smooth picture must differ from it, and the last return
    // to flat shading must match it exactly.
    const QImage flat = view->grabFramebuffer();
    flat.save(artifact("flat"));
    const Picture fp = analyse(flat);
    QVERIFY(fp.cornersWhite);
    QVERIFY2(fp.lit > 20000, qPrintable(QString::number(fp.lit)));
    // The margin of 30 asks for clearly coloured light, beyond what rounding or a faint tint could
    // give.
    QVERIFY(fp.right[0] > fp.right[2] + 30);
    QVERIFY(fp.left[2] > fp.left[0] + 30);
    QVERIFY(fp.top[1] > fp.bottom[1]);

    // Save mesh right away: the same bytes as the command line gives.
    const QString saved = m_dir.filePath("mesh");
    QVERIFY(savedMeshIsTheCommandLines(mw, script, saved, pwn, "0.02"));

    // Saving again under the same name asks before replacing.
    QString question;
    script.then("QFileDialog", [&](QWidget* w) {
      auto* edit = w->findChild<QLineEdit*>("fileNameEdit");
      edit->setText(saved);
      QTest::keyClick(edit, Qt::Key_Return);
    });
    script.then("QMessageBox", [&](QWidget* box) {
      // The name was typed without its ending, so finding "mesh.poly" in the question shows that
      // the ending is added before the check for an existing file.
      question = static_cast<QMessageBox*>(box)->text();
      static_cast<QMessageBox*>(box)->button(QMessageBox::No)->click();
    });
    QVERIFY(triggerItem(mw, "&File", "Save mesh"));
    QVERIFY(script.finished());
    QVERIFY2(question.contains("mesh.poly") && question.contains("already exists"),
             qPrintable(question));

    // Wireframe: black edges over lit surfaces.
    QVERIFY(triggerItem(mw, "Visualization", "Wireframe"));
    QCOMPARE(doc.m_displayMode, 1);
    const QImage wire = view->grabFramebuffer();
    wire.save(artifact("wireframe"));
    const Picture wp = analyse(wire);
    QVERIFY(wp.cornersWhite);
    // Measured against the flat picture, because shaded surfaces have dark pixels of their own.
    // Only the increase can come from the edges.
    QVERIFY2(wp.dark > fp.dark + 3000, qPrintable(QString("%1 %2").arg(wp.dark).arg(fp.dark)));
    QVERIFY(wp.lit > 5000);
    QVERIFY(wp.right[0] > wp.right[2]);

    QVERIFY(triggerItem(mw, "Visualization", "Smooth Shading by Gradient"));
    QCOMPARE(doc.m_displayMode, 4);
    const QImage smooth = view->grabFramebuffer();
    smooth.save(artifact("smooth"));
    const Picture sp = analyse(smooth);
    QVERIFY(sp.cornersWhite);
    QVERIFY(sp.lit > 20000);
    QVERIFY(sp.right[0] > sp.right[2] + 30);
    QVERIFY(sp.left[2] > sp.left[0] + 30);
    // Without this, a command that changed the mode number but drew the same picture would pass.
    QVERIFY(differingPixels(smooth, flat) > 1000);

    QVERIFY(triggerItem(mw, "Visualization", "Flat Shading by Gradient"));
    // The same number as after Polygonize: both flat displays are mode 0, so the mode alone does
    // not tell whether gradients are in use.
    QCOMPARE(doc.m_displayMode, 0);
    const QImage flatGradient = view->grabFramebuffer();
    flatGradient.save(artifact("flat_gradient"));
    const Picture gp = analyse(flatGradient);
    QVERIFY(gp.lit > 20000);
    QVERIFY(gp.right[0] > gp.right[2] + 30);

    QVERIFY(triggerItem(mw, "Visualization", "Flat Shading"));
    // Not one pixel may differ, so going through the other displays must leave nothing behind in
    // the drawing state.
    QCOMPARE(differingPixels(view->grabFramebuffer(), flat), 0);

    QVERIFY(triggerItem(mw, "Visualization", "Point"));
    QCOMPARE(differingPixels(view->grabFramebuffer(), points), 0);
  }

  // The shipped sample through the menus, and a picture of the whole window
  // as the screen shows it.
  void shippedSampleInTheWorkbench() {
    CMainFrame* mw = start();
    QVERIFY(mw);
    CChildFrame* frame = mw->activeFrame();
    // The document window fills the whole workspace, so the screen picture shows the model large.
    frame->resize(mw->mdiArea()->viewport()->size());
    QVERIFY(openAndPolygonize(mw, QStringLiteral(VARNEK_SOURCE_DIR "/samples/bunny.pwn"), "0.015"));
    CVarnekView* view = frame->view();
    // Stand the bunny (its data is y-up) on the view's floor, and fit it to the view.
    view->m_pitch = 90;
    // The angles are set directly on the view, and the fit follows them so that it meets the model
    // as it finally stands.
    view->m_yaw = 28;
    mw->fitToViewAction()->trigger();
    const Picture p = analyse(view->grabFramebuffer());
    QVERIFY(p.cornersWhite);
    QVERIFY(p.lit > 20000);
    // A fitted model fills more than half the view's height. A smaller one would mean the fit did
    // nothing.
    QVERIFY(p.drawn.height() > view->height() / 2);
    QApplication::processEvents();
    const QPoint topLeft = mw->mapToGlobal(QPoint(0, 0));
    // Window 0 is the whole screen, so the main window is cut out by its global position. This
    // takes what is really displayed, menus and view together.
    const QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(0, topLeft.x(), topLeft.y(),
                                                                        mw->width(), mw->height());
    screen.save(artifact("workbench"));
    QVERIFY(!screen.isNull());
  }

  void vertexArraysDrawTheSamePictureAsImmediateMode() {
    CMainFrame* mw = start();
    QVERIFY(mw);
    QVERIFY(openAndPolygonize(mw, sphere("ball.pwn", 1500), "0.03"));
    CChildFrame* frame = mw->activeFrame();
    CVarnekDoc& doc = frame->host().document();
    for (int mode : {0, 1, 2, 4}) {
      doc.m_displayMode = mode;
      // Assigning the mode directly bypasses the menu command, so the view has to be told that its
      // prepared drawing is out of date.
      frame->view()->invalidateDrawing();
      setDrawPath(DrawPath::immediate);
      const QImage immediate = frame->view()->grabFramebuffer();
      // Only the draw path changes between the two grabs. Mode, angles and mesh stay the same, so
      // any difference comes from the path.
      setDrawPath(DrawPath::arrays);
      const QImage arrays = frame->view()->grabFramebuffer();
      // Two blank pictures would also be equal, so something lit must be there before the
      // comparison counts.
      QVERIFY(analyse(arrays).lit > 1000);
      QVERIFY2(differingPixels(immediate, arrays) == 0, qPrintable(QString::number(mode)));
    }
  }

  // === Navigation

  void leftDragTurnsOneDegreePerThreePixels_data() {
    QTest::addColumn<QPoint>("step");
    QTest::addColumn<float>("yaw");
    QTest::addColumn<float>("pitch");
    // Each of the three moves is divided by itself in whole numbers: 2 / 3 is 0, so the view stays
    // at 122 although the mouse went 6 pixels in all.
    QTest::newRow("2 px right") << QPoint(2, 0) << 122.0f << -3.0f;
    QTest::newRow("2 px up-left") << QPoint(-2, -2) << 122.0f << -3.0f;
    // 3 / 3 is 1 degree per move, so 122 becomes 125.
    QTest::newRow("3 px right") << QPoint(3, 0) << 125.0f << -3.0f;  // 3 events
    QTest::newRow("3 px left") << QPoint(-3, 0) << 119.0f << -3.0f;
    QTest::newRow("5 px down") << QPoint(0, 5) << 122.0f << 0.0f;   // 5 / 3 = 1 per event
    QTest::newRow("-5 px up") << QPoint(0, -5) << 122.0f << -6.0f;  // truncated toward zero
  }

  void leftDragTurnsOneDegreePerThreePixels() {
    QFETCH(QPoint, step);
    QFETCH(float, yaw);
    QFETCH(float, pitch);
    CMainFrame* mw = start();
    QVERIFY(mw);
    QVERIFY(openAndPolygonize(mw, sphere("ball.pwn", 1500), "0.04"));
    CVarnekView* view = mw->activeFrame()->view();
    const QImage before = view->grabFramebuffer();
    QPoint at(200, 200);
    QTest::mousePress(view, Qt::LeftButton, {}, at);
    // The turn follows the distance from the previous position, not from the press. Measured from
    // the press, moves of 3, 6 and 9 pixels would add up to 6 degrees instead of 3.
    for (int i = 0; i < 3; ++i) {
      at += step;
      QTest::mouseMove(view, at);
    }
    QTest::mouseRelease(view, Qt::LeftButton, {}, at);
    QCOMPARE(view->m_yaw, yaw);
    QCOMPARE(view->m_pitch, pitch);
    // With the button up, moving turns nothing.
    QTest::mouseMove(view, at + QPoint(30, 30));
    QCOMPARE(view->m_yaw, yaw);
    const bool turned = yaw != 122.0f || pitch != -3.0f;
    // Works both ways: a turned view must give another picture, and in the rows where the angles
    // stay the picture must be identical.
    QCOMPARE(differingPixels(before, view->grabFramebuffer()) > 0, turned);
  }

  void rightDragChangesFieldOfView() {
    CMainFrame* mw = start();
    QVERIFY(mw);
    QVERIFY(openAndPolygonize(mw, sphere("ball.pwn", 1500), "0.04"));
    CVarnekView* view = mw->activeFrame()->view();
    const int before = analyse(view->grabFramebuffer()).drawn.width();
    QTest::mousePress(view, Qt::RightButton, {}, QPoint(100, 100));
    QTest::mouseMove(view, QPoint(100, 140));
    QTest::mouseMove(view, QPoint(100, 200));
    QTest::mouseRelease(view, Qt::RightButton, {}, QPoint(100, 200));
    // The moves are 40 and 60 pixels at 0.05 degrees each, so 22.5 grows by 2 and 3 to 27.5.
    // QCOMPARE allows floats a small relative error, so the order of the additions does not
    // matter.
    QCOMPARE(view->m_fieldOfView, 22.5f + 2 * 0.05f * 40 + 0.05f * 20);
    QCOMPARE(view->m_yaw, 122.0f);
    const int after = analyse(view->grabFramebuffer()).drawn.width();
    QVERIFY2(after < before,
             qPrintable(QString("%1 -> %2").arg(before).arg(after)));  // wider view, smaller scene
  }

  void arrowKeysSlideTheSceneAlongWorldXAndZ() {
    CMainFrame* mw = start();
    QVERIFY(mw);
    QVERIFY(openAndPolygonize(mw, sphere("ball.pwn", 1500), "0.04"));
    CVarnekView* view = mw->activeFrame()->view();
    view->setFocus();
    const QPoint centre = analyse(view->grabFramebuffer()).drawn.center();
    QTest::keyClick(view, Qt::Key_Left);
    QTest::keyClick(view, Qt::Key_Left);
    QTest::keyClick(view, Qt::Key_Up);
    // One key press is 5 units: two to the left make -10, and one up makes 5 on the third axis.
    // The second axis is not touched.
    QCOMPARE(view->m_translation[0], -10.0f);
    QCOMPARE(view->m_translation[1], 0.0f);
    QCOMPARE(view->m_translation[2], 5.0f);
    const QPoint moved = analyse(view->grabFramebuffer()).drawn.center();
    QVERIFY(moved.x() < centre.x() - 20);  // world x runs to the right
    // Picture rows count downward, so a scene that moved up has a smaller y.
    QVERIFY(moved.y() < centre.y() - 20);  // world z runs up
    QTest::keyClick(view, Qt::Key_Right);
    QTest::keyClick(view, Qt::Key_Down);
    QTest::keyClick(view, Qt::Key_A);  // renders, changes nothing
    QCOMPARE(view->m_translation[0], -5.0f);
    QCOMPARE(view->m_translation[2], 0.0f);
  }

  // === Files

  void recentFilesKeepTheFourLatestAndReopenAsSetA() {
    CMainFrame* mw = start();
    QVERIFY(mw);
    QStringList files;
    // The files hold 100, 200 up to 500 points, so a count in a title tells which one was opened.
    for (int i = 1; i <= 5; ++i) files << sphere(QStringLiteral("s%1.pwn").arg(i), 100 * i, 2);
    for (const QString& f : files) QVERIFY(mw->openFile(f));
    // Latest first. The fifth file pushes the first one, files[0], off the list.
    QCOMPARE(mw->recentFiles(), (QStringList{files[4], files[3], files[2], files[1]}));
    QStringList shown = itemTexts(barMenu(mw, "&File"));
    QVERIFY(shown.contains("&1 " + files[4]));
    QVERIFY(shown.contains("&4 " + files[1]));
    QVERIFY(!shown.contains("Recent File"));

    // Stored where the settings of "MPU" go, and seen by the next start.
    QSettings settings("Local AppWizard-Generated Applications", "MPU");
    // The key counts from 1 while the list counts from 0, so File1 is the latest file.
    QCOMPARE(settings.value("Recent File List/File1").toString(), files[4]);
    m_app.reset();
    mw = start();
    QVERIFY(mw);
    QCOMPARE(mw->recentFiles().size(), 4);

    // The third entry opens as set A of a new document and moves to the top.
    mw->onCommand(command::kRecentFile + 2);
    QCOMPARE(mw->recentFiles().front(), files[2]);
    CChildFrame* frame = mw->activeFrame();
    QCOMPARE(frame->windowTitle(), QStringLiteral("s3.pwn     #points: 300"));
    QCOMPARE(frame->host().document().m_displayMode, 2);
    // The empty document from the start stays open, and the recent file got a window of its own.
    QCOMPARE(mw->frames().size(), size_t(2));
  }

  void ctrlOWithoutDocumentReadsTheFileIntoANewDocument() {
    CMainFrame* mw = start();
    QVERIFY(mw);
    QVERIFY(triggerItem(mw, "&File", "&Close"));
    QTRY_VERIFY(mw->frames().empty());
    const QString pwn = sphere("key.pwn", 400, 3);
    ModalScript script;
    script.then("QFileDialog", [&](QWidget* w) {
      auto* edit = w->findChild<QLineEdit*>("fileNameEdit");
      edit->setText(pwn);
      QTest::keyClick(edit, Qt::Key_Return);
    });
    // With no document the menu bar is the short one, which has no open item, so only the
    // accelerator leads to this command.
    QTest::keyClick(mw, Qt::Key_O, Qt::ControlModifier);
    QVERIFY(script.finished());
    QCOMPARE(mw->frames().size(), size_t(1));
    CVarnekDoc& doc = mw->frames().front()->host().document();
    QVERIFY(doc.m_pointsA);
    QCOMPARE(doc.m_pointsA->count, 400);
    QCOMPARE(barTexts(mw).size(), 7);
  }

  void unreadableFileIsReportedWithItsName() {
    CMainFrame* mw = start();
    QVERIFY(mw);
    const QString bad = m_dir.filePath("broken.pwn");
    QFile f(bad);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // The first line promises three points. The second of them has a word in place of a number,
    // and the third is absent.
    f.write("3\n1 2 3\n4 five 6\n");
    f.close();
    ModalScript script;
    QString text;
    script.then("QMessageBox", [&](QWidget* box) {
      text = static_cast<QMessageBox*>(box)->text();
      QTest::keyClick(box, Qt::Key_Return);
    });
    // The message box is shown and answered inside openFile(), which then reports the failure by
    // returning false.
    QVERIFY(!mw->openFile(bad));
    QVERIFY(script.finished());
    QVERIFY2(text.contains("broken.pwn"), qPrintable(text));
    // The window opened for the unreadable file is taken away again, leaving the one from the
    // start.
    QTRY_COMPARE(mw->frames().size(), size_t(1));
    QVERIFY(mw->recentFiles().isEmpty() || mw->recentFiles().front() != bad);
  }

  // === Other formats

  // A PLY cloud dropped on the window opens as Open does; Export mesh writes
  // the format of the dialog's filter (or of the name), the command line's bytes.
  void dropsPlyCloudsAndExportsEveryMeshFormat() {
    CMainFrame* mw = start();
    QVERIFY(mw);
    PointSet set;
    // The cloud is read back from a pwn file so that it can be written as PLY. Both formats then
    // carry the same 1500 points.
    QVERIFY(readPwn(set, sphere("drop.pwn", 1500, 3).toStdString()));
    const QString ply = m_dir.filePath("drop.ply");
    QVERIFY(writePointSet(set, ply.toStdString(), FileFormat::ply));

    // The events hold only a pointer to this object, so it has to outlive both of them.
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(ply)});
    // A drop is preceded by an enter event, and accepting that one is how a window says it takes
    // the data. sendEvent() delivers both at once, without the event loop.
    QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(mw, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(mw, &drop);
    CChildFrame* frame = mw->activeFrame();
    QTRY_COMPARE(frame->windowTitle(), QStringLiteral("drop.ply     #points: 1500"));
    QCOMPARE(mw->recentFiles().value(0), ply);
    QVERIFY(openAndPolygonize(mw, ply, "0.05"));
    CVarnekDoc& doc = frame->host().document();

    struct Export {
      QString name;
      int filter;  // 0 PLY, 1 OBJ, 2 OFF, 3 STL
      QString file;
    };
    // "plain" has no ending, so the chosen STL filter decides and adds one. "named.obj" keeps OBJ
    // although the filter says PLY, so an ending in the name wins.
    const Export exports[] = {{"plain", 3, "plain.stl"}, {"named.obj", 0, "named.obj"}};
    for (const Export& e : exports) {
      ModalScript script;
      script.then("QFileDialog", [&](QWidget* w) {
        w->findChild<QComboBox*>("fileTypeCombo")->setCurrentIndex(e.filter);
        auto* edit = w->findChild<QLineEdit*>("fileNameEdit");
        edit->setText(m_dir.filePath(e.name));
        QTest::keyClick(edit, Qt::Key_Return);
      });
      QVERIFY(triggerItem(mw, "&File", "Export mesh..."));
      QVERIFY(script.finished());
      QVERIFY2(QFile::exists(m_dir.filePath(e.file)), qPrintable(e.file));
      QCOMPARE(doc.lastOutcome(), CommandOutcome::done);
    }
    // A binary STL has an 80-byte header, a 4-byte count and 50 bytes per triangle. A mesh of 2
    // triangles would take 184 bytes.
    QCOMPARE(fileBytes(m_dir.filePath("plain.stl")).size(), 84 + 50 * doc.m_mesh->polygonCount);
    for (const char* name : {"plain.stl", "named.obj"}) {
      // Here the format can only come from the output name, since no option for it is passed.
      const QString cliOut = m_dir.filePath(QStringLiteral("cli_") + name);
      QProcess cli;
      cli.start(QStringLiteral(VARNEK_CLI),
                {"polygonize", ply, "-o", cliOut, "--grid-size", "0.05", "--no-progress"});
      QVERIFY(cli.waitForFinished(120000));
      QCOMPARE(cli.exitCode(), 0);
      QVERIFY2(fileBytes(m_dir.filePath(name)) == fileBytes(cliOut), name);
    }
  }

  // === Long work

  void progressAppearsAfterHalfASecondAndCancels() {
    CMainFrame* mw = start();
    QVERIFY(mw);
    QtPlatform& host = mw->activeFrame()->host();
    std::unique_ptr<Progress> progress = host.beginProgress("Polygonizing");
    QElapsedTimer clock;
    clock.start();
    // True means carry on. After the cancel button has been pressed the same call returns false,
    // and this is how the work learns that it should stop.
    QVERIFY(progress->update(1, 100, "cubes"));
    QVERIFY(!host.progressDialog());
    // 700 ms reaches safely past the half second. The reported count climbs from 0 to about 69 of
    // 100 meanwhile, and the short waits let the dialog be shown and painted.
    while (clock.elapsed() < 700) {
      QVERIFY(progress->update(clock.elapsed() / 10, 100, "cubes"));
      QTest::qWait(20);
    }
    QProgressDialog* dialog = host.progressDialog();
    QVERIFY(dialog);
    QVERIFY(dialog->isVisible());
    // Not modal: the windows stay usable while the work goes on.
    QVERIFY(!QApplication::activeModalWidget());
    QVERIFY2(dialog->labelText().contains("Polygonizing") &&
                 dialog->labelText().contains("cubes of 100"),
             qPrintable(dialog->labelText()));
    QPushButton* cancel = dialog->findChild<QPushButton*>();
    QVERIFY(cancel);
    QTest::mouseClick(cancel, Qt::LeftButton);
    QVERIFY(!progress->update(80, 100, "cubes"));
    progress.reset();
    // Ending the progress takes the dialog away, but it may need the event loop for that, hence
    // the repeated check.
    QTRY_VERIFY(!host.progressDialog());
  }

  // A long Polygonize runs beside the window: the view repaints and turns
  // from what it last drew, the document's commands are refused, the
  // progress window counts on, and Cancel ends the run with the document as
  // it was: the next completed run saves the command line's bytes.
  void viewStaysUsableDuringALongRunAndCancelLeavesTheDocument() {
    CMainFrame* mw = start();
    QVERIFY(mw);
    CChildFrame* frame = mw->activeFrame();
    QtPlatform& host = frame->host();
    CVarnekDoc& doc = host.document();
    const QString bunny = QStringLiteral(VARNEK_SOURCE_DIR "/samples/bunny.pwn");
    QVERIFY(openAndPolygonize(mw, bunny, "0.03"));
    // Kept only to compare addresses: after the cancelled run the document must still hold this
    // very mesh object, not an equal replacement.
    const PolygonMesh* mesh = doc.m_mesh.get();
    const int triangles = mesh->polygonCount;
    const int points = doc.m_pointsA->count;
    CVarnekView* view = frame->view();
    const QImage before = view->grabFramebuffer();

    // The probe lambda only notes what it sees. The checks come after the command, because a
    // QVERIFY inside the lambda would leave just the lambda.
    struct Seen {
      bool turned = false, fitted = false, repainted = false, commandsDisabled = false;
      bool pointsRefused = false, statusKept = false, runShown = false;
      QString firstLabel, laterLabel, message;
      QImage during;
      // Stays at -1 unless the message box came after the cancel click, which is what the check at
      // the end asks for.
      qint64 cancelMs = -1;
    } seen;
    ModalScript script;
    script.then("dialog131", [](QWidget* d) {
      // Fine enough to take far longer than this test waits (9 s here).
      d->findChild<QLineEdit*>("control1000")->setText("0.001");
      QTest::keyClick(d, Qt::Key_Return);
    });
    QElapsedTimer cancelClock;
    script.then("QMessageBox", [&](QWidget* box) {
      // Cancelled: the command has stopped and says so.
      if (cancelClock.isValid()) seen.cancelMs = cancelClock.elapsed();
      seen.message = static_cast<QMessageBox*>(box)->text();
      QTest::keyClick(box, Qt::Key_Return);
    });
    const QString statusBefore = mw->statusField("mesh")->text();
    int stage = 0, paintsBefore = 0;
    QTimer probe;
    // The timer fires while triggerItem() is still waiting below, since the command keeps the
    // event loop going during its run. Before the run has begun, as while the dialog is open, the
    // probe does nothing.
    connect(&probe, &QTimer::timeout, this, [&] {
      if (!host.documentBusy()) return;
      if (stage == 0) {
        paintsBefore = view->paintCount();
        const float yaw = view->m_yaw;
        QTest::mousePress(view, Qt::LeftButton, {}, QPoint(100, 100));
        QTest::mouseMove(view, QPoint(130, 100));
        QTest::mouseMove(view, QPoint(160, 100));
        QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(160, 100));
        // Two moves of 30 pixels at 3 pixels per degree make 10 degrees each, 20 together.
        seen.turned = view->m_yaw == yaw + 20;
        // Fit to view works from the objects' extent as the run found them.
        mw->fitToViewAction()->trigger();
        seen.fitted = view->fitted();
        seen.commandsDisabled = !mw->action(command::kPolygonize)->isEnabled() &&
                                !mw->action(command::kPoint)->isEnabled();
        mw->onCommand(command::kPoint);
        // An accepted Point command would have left display mode 0. The first half of the
        // condition covers a run that ended just before the look.
        seen.pointsRefused = !host.documentBusy() || doc.m_displayMode == 0;
        mw->updateStatus();
        seen.statusKept = mw->statusField("mesh")->text() == statusBefore;
        stage = 1;
      } else if (stage == 1) {
        // Noted once and kept, as the repaint, the status text and the dialog may show up at
        // different ticks.
        seen.repainted = seen.repainted || view->paintCount() > paintsBefore;
        QProgressDialog* d = host.progressDialog();
        seen.runShown =
            seen.runShown || mw->statusField("run")->text().startsWith("Run: running, ");
        if (seen.repainted && d && d->isVisible()) {
          seen.firstLabel = d->labelText();
          stage = 2;
        }
      } else if (stage == 2) {
        QProgressDialog* d = host.progressDialog();
        // A label that changes between two ticks shows that the count goes on. Until then the
        // probe waits for its next tick.
        if (!d || d->labelText() == seen.firstLabel) return;
        seen.laterLabel = d->labelText();
        seen.during = view->grabFramebuffer();
        // Started just before the click, so the time covers the whole way from the cancel to the
        // message.
        cancelClock.start();
        QTest::mouseClick(d->findChild<QPushButton*>(), Qt::LeftButton);
        stage = 3;
      }
    });
    probe.start(20);
    QVERIFY(triggerItem(mw, "&Edit", "Polygonize"));
    // Stopped before the second Polygonize below, which must run undisturbed.
    probe.stop();
    QVERIFY(script.finished());
    // Stage 3 is reached only through all the steps, so a run that finished too early fails here
    // and not in a less clear check below.
    QCOMPARE(stage, 3);
    QVERIFY(seen.turned);
    QVERIFY(seen.fitted);
    QVERIFY(seen.repainted);
    QVERIFY(seen.commandsDisabled);
    QVERIFY(seen.pointsRefused);
    QVERIFY(seen.statusKept);
    QVERIFY(seen.runShown);
    QVERIFY(mw->statusField("run")->text().startsWith("Run: ") &&
            !mw->statusField("run")->text().contains("running"));
    QVERIFY2(seen.firstLabel.startsWith("Polygonizing"), qPrintable(seen.firstLabel));
    // The frame drawn during the run shows the mesh, turned and fitted.
    const Picture during = analyse(seen.during);
    QVERIFY(during.lit > 5000);
    QVERIFY(differingPixels(seen.during, before) > 1000);
    qInfo("cancel answered in %lld ms", seen.cancelMs);
    QVERIFY(seen.cancelMs >= 0);

    // Stopped: said so, and nothing of the document changed.
    QVERIFY2(seen.message.contains("stopped"), qPrintable(seen.message));
    QCOMPARE(doc.lastOutcome(), CommandOutcome::failed);
    QCOMPARE(doc.m_mesh.get(), mesh);
    QCOMPARE(doc.m_mesh->polygonCount, triangles);
    QCOMPARE(doc.m_pointsA->count, points);
    // Still the flat display: neither the refused Point command nor the stopped run changed it.
    QCOMPARE(doc.m_displayMode, 0);
    QVERIFY(mw->action(command::kPolygonize)->isEnabled());
    QVERIFY(!host.progressDialog());
    // The view draws the document again, as it was.
    view->resetView();
    QCOMPARE(differingPixels(view->grabFramebuffer(), before), 0);

    // A completed run after the stopped one: the command line's bytes.
    script.then("dialog131", [](QWidget* d) {
      d->findChild<QLineEdit*>("control1000")->setText("0.03");
      QTest::keyClick(d, Qt::Key_Return);
    });
    QVERIFY(triggerItem(mw, "&Edit", "Polygonize"));
    QVERIFY(script.finished());
    QCOMPARE(doc.lastOutcome(), CommandOutcome::done);
    QVERIFY(savedMeshIsTheCommandLines(mw, script, m_dir.filePath("after_cancel"), bunny, "0.03"));
  }

  // Closing a window while its document's command runs stops the command;
  // the window goes once it has ended.
  void closingDuringARunStopsItAndClosesAfterwards_data() {
    QTest::addColumn<bool>("mainWindow");
    QTest::newRow("document window") << false;
    QTest::newRow("main window") << true;
  }
  void closingDuringARunStopsItAndClosesAfterwards() {
    QFETCH(bool, mainWindow);
    CMainFrame* mw = start();
    QVERIFY(mw);
    CChildFrame* frame = mw->activeFrame();
    QtPlatform& host = frame->host();
    // Gives the next open command its path in advance, so that no file dialog has to be answered.
    frame->host().answerNextOpen(VARNEK_SOURCE_DIR "/samples/bunny.pwn");
    QVERIFY(triggerItem(mw, "&File", "Open pwn file"));
    ModalScript script;
    script.then("dialog131", [](QWidget* d) {
      d->findChild<QLineEdit*>("control1000")->setText("0.0015");
      QTest::keyClick(d, Qt::Key_Return);
    });
    script.then("QMessageBox", [](QWidget* box) { QTest::keyClick(box, Qt::Key_Return); });
    bool tried = false, closeRefused = false, stillThere = false;
    QTimer probe;
    connect(&probe, &QTimer::timeout, this, [&] {
      // The close is tried once, at the first tick that finds the run going.
      if (tried || !host.documentBusy()) return;
      tried = true;
      // close() returns false when the window refuses the event. The request is remembered all the
      // same, as the window's later disappearance shows.
      closeRefused = mainWindow ? !mw->close() : !frame->close();
      stillThere = mw->isVisible() && mw->frames().size() == 1;
    });
    probe.start(20);
    // Becomes null by itself when the frame is deleted, which a plain pointer would not show.
    QPointer<CChildFrame> guard(frame);
    QVERIFY(triggerItem(mw, "&Edit", "Polygonize"));
    QVERIFY(script.finished());
    QVERIFY(closeRefused);
    QVERIFY(stillThere);
    // Asked before the checks below run the event loop, because the document window may be deleted
    // there.
    QVERIFY(!host.running());
    if (mainWindow)
      QTRY_VERIFY(!mw->isVisible());
    else
      QTRY_VERIFY(!guard);
  }

  // === Movement tool

  void movementToolPreviewsOnApplyAndMovesOnOk() {
    CMainFrame* mw = start({"--experiments"});
    QVERIFY(mw);
    CChildFrame* frame = mw->activeFrame();
    CVarnekDoc& doc = frame->host().document();
    frame->host().answerNextOpen(sphere("b.pwn", 200, 2).toStdString());
    QVERIFY(triggerItem(mw, "Experiments", "32779 Read set B"));
    QVERIFY(doc.m_pointsB);
    // A copy, not a reference: the set's coordinates change when the movement is carried out, and
    // the old value is needed for comparison.
    const Float3 p0 = doc.m_pointsB->points[0];

    QVERIFY(triggerItem(mw, "Experiments", "32784 Movement"));
    // The same window is hidden and shown again throughout the test, so the pointer is fetched
    // once.
    QWidget* tool = frame->host().movementWindow();
    QTRY_VERIFY(tool->isVisible());
    QVERIFY(!QApplication::activeModalWidget());
    // With neither a close button nor a cancel button, OK is the way out of this tool.
    QVERIFY(!(tool->windowFlags() & Qt::WindowCloseButtonHint));
    QVERIFY(!tool->findChild<QPushButton*>("control2"));
    QCOMPARE(tool->windowTitle(), QStringLiteral("Movement"));
    // The results below show their effect on x: the first value multiplies and the second is
    // added, so x becomes 2x + 1.
    tool->findChild<QLineEdit*>("control1006")->setText("2");
    tool->findChild<QLineEdit*>("control1018")->setText("1");

    // OK before any APPLY only hides the tool.
    QTest::mouseClick(tool->findChild<QPushButton*>("control1"), Qt::LeftButton);
    QVERIFY(!tool->isVisible());
    QCOMPARE(doc.m_pointsB->points[0].x, p0.x);
    QVERIFY(!doc.m_movedPointsB);

    QVERIFY(triggerItem(mw, "Experiments", "32784 Movement"));
    QTRY_VERIFY(tool->isVisible());
    // Hiding the tool kept the entries, so they need not be typed again before APPLY.
    QCOMPARE(tool->findChild<QLineEdit*>("control1006")->text(), QStringLiteral("2"));
    QTest::mouseClick(tool->findChild<QPushButton*>("control1022"), Qt::LeftButton);
    QVERIFY(tool->isVisible());
    QVERIFY(doc.m_movedPointsB);
    // APPLY builds a moved copy for display. An x of 1.5 shows as 4 there, while set B itself
    // keeps 1.5.
    QCOMPARE(doc.m_movedPointsB->points[0].x, 2 * p0.x + 1);
    QCOMPARE(doc.m_pointsB->points[0].x, p0.x);

    // An invalid entry is reported and neither previews nor moves.
    ModalScript script;
    script.then("QMessageBox", [](QWidget* box) { QTest::keyClick(box, Qt::Key_Return); });
    tool->findChild<QLineEdit*>("control1021")->setText("abc");
    QTest::mouseClick(tool->findChild<QPushButton*>("control1"), Qt::LeftButton);
    QTRY_VERIFY(script.finished());
    // The refused entry leaves the tool open with its preview, so the user can mend the field and
    // press OK again.
    QVERIFY(tool->isVisible());
    QCOMPARE(doc.m_pointsB->points[0].x, p0.x);

    tool->findChild<QLineEdit*>("control1021")->setText("0");
    QTest::mouseClick(tool->findChild<QPushButton*>("control1"), Qt::LeftButton);
    QVERIFY(!tool->isVisible());
    QVERIFY(!doc.m_movedPointsB);
    // OK moves set B itself and drops the preview. The movement is applied once: a second time
    // would give 4x + 3.
    QCOMPARE(doc.m_pointsB->points[0].x, 2 * p0.x + 1);
  }
};

// Supplies main() with an application object for widgets. The include after it brings in the
// generated meta-object code, needed because the Q_OBJECT class is defined in this source file and
// not in a header.
QTEST_MAIN(WorkbenchTest)
#include "workbench_test.moc"
