/*
 * Turns parameter records into Qt dialogs and carries the typed values back into them. Builders
 * create controls through a FieldExchange, which remembers each control's kind and the address of
 * its field, so that load() can fill the controls and store() can read them again. Modal dialogs
 * work on a copy that replaces the record only after OK; the modeless movement window keeps its
 * own working record and copies back just the entered values. Bindings hold raw pointers, so the
 * bound record has to stay in place for as long as its exchange is used. Typed numbers are read in
 * the C locale whatever the user's settings are.
 */
#include "workbench/parameter_dialog.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <charconv>
#include <cmath>

#include "document/movement.h"
#include "document/parameter_dialogs.h"
#include "document/varnek_doc.h"

namespace varnek {

// === Numbers in edit controls

QString formatReal(float value) {
  // The shortest form of a float needs far fewer than 64 characters, so the conversion cannot run
  // out of room.
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  // to_chars writes no terminating zero; the length has to come from the end pointer it returns.
  return QString::fromLatin1(buffer, static_cast<int>(result.ptr - buffer));
}

namespace {

QLocale numberLocale() {
  QLocale c = QLocale::c();
  // setNumberOptions replaces the whole set, so both options are named. Rejecting the separator
  // makes "1,000" an invalid entry instead of letting the comma pass as a thousands mark.
  c.setNumberOptions(QLocale::OmitGroupSeparator | QLocale::RejectGroupSeparator);
  return c;
}

QString controlName(int control) { return QStringLiteral("control%1").arg(control); }

}  // namespace

// Reads the text as a double and narrows it afterwards; value is left alone on failure.
bool parseReal(const QString& text, float& value) {
  bool ok = false;
  const double v = numberLocale().toDouble(text.trimmed(), &ok);
  // The limit is the largest finite float. "1e39" is a finite double but would not fit the cast
  // below, so it is refused here; a tiny entry such as "1e-50" passes and becomes 0.
  if (!ok || !std::isfinite(v) || std::fabs(v) > 3.4028234663852886e38) return false;
  value = static_cast<float>(v);
  return true;
}

// Empty text, "2.5" and numbers outside the range of int all fail in toInt, and value then keeps
// its old content.
bool parseInteger(const QString& text, int& value) {
  bool ok = false;
  const int v = numberLocale().toInt(text.trimmed(), &ok);
  if (!ok) return false;
  value = v;
  return true;
}

// The type of the target selects the overload: store() passes a long long slot for wide fields, so
// they accept numbers that do not fit an int.
bool parseInteger(const QString& text, long long& value) {
  bool ok = false;
  const qlonglong v = numberLocale().toLongLong(text.trimmed(), &ok);
  if (!ok) return false;
  value = v;
  return true;
}

// === Field exchange

QLineEdit* FieldExchange::real(QWidget* parent, int control, float* field) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(controlName(control));
  // The field's type is lost in the void pointer. The kind is the only record of it, and load()
  // and store() cast by it, so kind and pointer type must always be paired correctly. The edit
  // itself belongs to its Qt parent; the binding does not own it.
  m_bindings.push_back({kReal, {edit}, field});
  return edit;
}

QLineEdit* FieldExchange::integer(QWidget* parent, int control, int* field) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(controlName(control));
  m_bindings.push_back({kInteger, {edit}, field});
  return edit;
}

QLineEdit* FieldExchange::integer(QWidget* parent, int control, long long* field) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(controlName(control));
  // Needs a kind of its own, because going through an int pointer would read and write only part
  // of the field.
  m_bindings.push_back({kWideInteger, {edit}, field});
  return edit;
}

// The field is an int used as a flag: load() ticks the box for any nonzero value, while store()
// writes exactly 0 or 1, so a 5 comes back as 1.
QCheckBox* FieldExchange::check(QWidget* parent, int control, const QString& label, int* field) {
  auto* box = new QCheckBox(label, parent);
  box->setObjectName(controlName(control));
  m_bindings.push_back({kCheck, {box}, field});
  return box;
}

// Makes one binding for the whole group, whose field holds the index of the selected button. With
// first 1010 and three labels the buttons are control1010 to control1012 and the field gets 0, 1
// or 2. Qt makes radio buttons exclusive among siblings, so each group needs a parent of its own.
std::vector<QRadioButton*> FieldExchange::radio(QWidget* parent, int first,
                                                const std::vector<QString>& labels, int* field) {
  std::vector<QRadioButton*> buttons;
  Binding b{kRadio, {}, field};
  for (size_t i = 0; i < labels.size(); ++i) {
    auto* button = new QRadioButton(labels[i], parent);
    button->setObjectName(controlName(first + static_cast<int>(i)));
    buttons.push_back(button);
    b.widgets.push_back(button);
  }
  // Pushed after the loop, since the vector stores a copy that must already list all the buttons.
  m_bindings.push_back(b);
  return buttons;
}

void FieldExchange::load() {
  for (const Binding& b : m_bindings) {
    switch (b.kind) {
      case kReal:
        static_cast<QLineEdit*>(b.widgets[0])->setText(formatReal(*static_cast<float*>(b.field)));
        break;
      case kInteger:
        static_cast<QLineEdit*>(b.widgets[0])
            ->setText(QString::number(*static_cast<int*>(b.field)));
        break;
      case kWideInteger:
        static_cast<QLineEdit*>(b.widgets[0])
            ->setText(QString::number(*static_cast<long long*>(b.field)));
        break;
      case kCheck:
        static_cast<QCheckBox*>(b.widgets[0])->setChecked(*static_cast<int*>(b.field) != 0);
        break;
      case kRadio: {
        const int index = *static_cast<int*>(b.field);
        // An index that matches no button, such as -1, leaves a freshly built group without a
        // selection.
        for (size_t i = 0; i < b.widgets.size(); ++i)
          static_cast<QRadioButton*>(b.widgets[i])->setChecked(static_cast<int>(i) == index);
        break;
      }
    }
  }
}

bool FieldExchange::store(QWidget* owner) {
  // Parse everything first, so that an invalid entry stores nothing at all.
  std::vector<float> reals(m_bindings.size());
  // The three arrays run parallel to m_bindings: binding i uses slot i of the array that matches
  // its kind, and its slots in the others stay unused. Check boxes and radio groups share the int
  // array.
  std::vector<int> ints(m_bindings.size());
  std::vector<long long> wide(m_bindings.size());
  for (size_t i = 0; i < m_bindings.size(); ++i) {
    const Binding& b = m_bindings[i];
    if (b.kind == kReal || b.kind == kInteger || b.kind == kWideInteger) {
      auto* edit = static_cast<QLineEdit*>(b.widgets[0]);
      const bool ok = b.kind == kReal      ? parseReal(edit->text(), reals[i])
                      : b.kind == kInteger ? parseInteger(edit->text(), ints[i])
                                           : parseInteger(edit->text(), wide[i]);
      // The first failure in binding order ends the pass, which need not be the topmost field on
      // screen. In the polygonization dialog a bad max error is reported before a bad max level,
      // although the level is shown above it.
      if (!ok) {
        QMessageBox::warning(owner, QStringLiteral("MPU"),
                             b.kind == kReal ? QStringLiteral("Please enter a number.")
                                             : QStringLiteral("Please enter an integer."));
        // Runs once the message box has been closed; with the text selected, typing replaces the
        // bad entry.
        edit->setFocus();
        edit->selectAll();
        return false;
      }
    } else if (b.kind == kCheck) {
      ints[i] = static_cast<QCheckBox*>(b.widgets[0])->isChecked() ? 1 : 0;
    } else {
      // A group without a selection is not an error: -1 goes into the field, and load() shows it
      // as no selection again.
      ints[i] = -1;  // no button selected
      for (size_t k = 0; k < b.widgets.size(); ++k)
        if (static_cast<QRadioButton*>(b.widgets[k])->isChecked()) ints[i] = static_cast<int>(k);
    }
  }
  // Second pass, reached only when every entry was parsed. The last branch serves integers, check
  // boxes and radio groups alike, as they are all bound to int fields.
  for (size_t i = 0; i < m_bindings.size(); ++i) {
    if (m_bindings[i].kind == kReal)
      *static_cast<float*>(m_bindings[i].field) = reals[i];
    else if (m_bindings[i].kind == kWideInteger)
      *static_cast<long long*>(m_bindings[i].field) = wide[i];
    else
      *static_cast<int*>(m_bindings[i].field) = ints[i];
  }
  return true;
}

// === Modal dialogs

ParameterDialog::ParameterDialog(QWidget* parent, int templateId, const QString& caption,
                                 bool withCancel)
    : QDialog(parent) {
  setObjectName(QStringLiteral("dialog%1").arg(templateId));
  setWindowTitle(caption);
  setModal(true);
  auto* layout = new QVBoxLayout(this);
  // Still empty here; the builders fill it through grid(). Being part of the outer layout, it
  // gives the widgets added to it the dialog as parent.
  m_grid = new QGridLayout;
  layout->addLayout(m_grid);
  auto* buttons = new QDialogButtonBox(this);
  QPushButton* ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
  ok->setObjectName(QStringLiteral("control1"));
  ok->setDefault(true);
  ok->setAutoDefault(true);
  // Without the button, Escape still rejects the dialog, so run() can return false in that case
  // too.
  if (withCancel) {
    QPushButton* cancel =
        buttons->addButton(QStringLiteral("CANCEL"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("control2"));
    // Push buttons in a dialog otherwise become the default when focused. Switched off, Return
    // goes to OK even while CANCEL has the focus.
    cancel->setAutoDefault(false);
  }
  // Leads to the override below, so that OK cannot close the dialog without passing through
  // store().
  connect(buttons, &QDialogButtonBox::accepted, this, &ParameterDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &ParameterDialog::reject);
  layout->addWidget(buttons);
}

// Call it only after all controls have been bound, because load() fills just the bindings that
// exist by then.
bool ParameterDialog::run() {
  m_exchange.load();
  // The first field takes what is typed at once, replacing its text, as in
  // any dialog; the default button stays OK for Return.
  for (QWidget* w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain())
    if (auto* edit = qobject_cast<QLineEdit*>(w); edit && edit->isEnabled()) {
      // The walk skips the OK and CANCEL buttons, which are not line edits, and disabled fields.
      // When all edits are disabled, as in the time evaluation dialog, none is focused here.
      edit->setFocus(Qt::TabFocusReason);
      edit->selectAll();
      break;
    }
  return exec() == QDialog::Accepted;
}

void ParameterDialog::accept() {
  // Only the base accept() ends exec(); leaving it out after a failed store() is what keeps the
  // dialog open.
  if (m_exchange.store(this)) QDialog::accept();
}

namespace {

// Created without a parent: the caller must add it to a layout, which gives it one and thereby an
// owner.
QLabel* label(const char* text) { return new QLabel(QString::fromUtf8(text)); }

// Runs `dialog` on a copy of `record` and writes the copy back only on OK.
template <typename Record, typename Build>
bool runOnCopy(QWidget* parent, Record& record, bool withCancel, Build build) {
  // Declared before the dialog and so destroyed after it, which keeps the bound fields alive as
  // long as the bindings that point to them.
  Record copy = record;
  ParameterDialog dialog(parent, Record::kTemplate, QString::fromUtf8(Record::kCaption),
                         withCancel);
  // The builder must bind fields of the copy it is given; binding the caller's record would let
  // values through before the dialog has been accepted.
  build(dialog, copy);
  dialog.adjustSize();
  if (!dialog.run()) return false;
  // Assigns the whole record, including members without a control, so a change made to record
  // while the dialog was open would be overwritten.
  record = copy;
  return true;
}

}  // namespace

bool runParameterDialog(QWidget* parent, CTimeEvaluationDlg& record) {
  return runOnCopy(parent, record, false, [](ParameterDialog& d, CTimeEvaluationDlg& r) {
    QGridLayout* g = d.grid();
    FieldExchange& x = d.exchange();
    QLineEdit* e;
    g->addWidget(label(r.kTimeLabel), 0, 0);
    g->addWidget(e = x.real(&d, 1000, &r.m_time), 0, 1);
    // Disabled fields only display a result. OK still parses them and writes them to the copy,
    // which changes nothing, because the displayed text reads back as the same value.
    e->setEnabled(false);
    g->addWidget(label(r.kFunctionCallsLabel), 1, 0);
    g->addWidget(e = x.integer(&d, 1001, &r.m_functionCalls), 1, 1);
    e->setEnabled(false);
    g->addWidget(label(r.kCellsLabel), 2, 0);
    g->addWidget(e = x.integer(&d, 1002, &r.m_cells), 2, 1);
    e->setEnabled(false);
  });
}

bool runParameterDialog(QWidget* parent, CPolygonizationDlg& record) {
  return runOnCopy(parent, record, true, [](ParameterDialog& d, CPolygonizationDlg& r) {
    QGridLayout* g = d.grid();
    FieldExchange& x = d.exchange();
    // Exchange order: grid size, max error, max level, isovalue, then the box;
    // shown top to bottom as grid size, max level, max error, isovalue, box.
    QLineEdit* grid = x.real(&d, 1000, &r.m_gridSize);
    QLineEdit* error = x.real(&d, 1001, &r.m_maxError);
    QLineEdit* level = x.integer(&d, 1002, &r.m_maxLevel);
    QLineEdit* iso = x.real(&d, 1003, &r.m_isovalue);
    g->addWidget(label(r.kGridSizeLabel), 0, 0);
    g->addWidget(grid, 0, 1);
    g->addWidget(label(r.kObjectSizeSuffix), 0, 2);
    g->addWidget(label(r.kMaxLevelLabel), 1, 0);
    g->addWidget(level, 1, 1);
    g->addWidget(label(r.kMaxErrorLabel), 2, 0);
    g->addWidget(error, 2, 1);
    g->addWidget(label(r.kObjectSizeSuffix), 2, 2);
    g->addWidget(label(r.kIsovalueLabel), 3, 0);
    g->addWidget(iso, 3, 1);

    auto* box = new QGroupBox(QString::fromUtf8(r.kBoxGroupTitle), &d);
    auto* bg = new QGridLayout(box);
    // The control numbers do not follow the rows (x has 1015 for its minimum and 1011 for its
    // maximum), so they are listed one by one. The pointers lead into the working copy.
    const struct {
      const char* axis;
      int minControl, maxControl;
      float *min, *max;
    } rows[] = {{"x", 1015, 1011, &r.m_xMin, &r.m_xMax},
                {"y", 1016, 1013, &r.m_yMin, &r.m_yMax},
                {"z", 1017, 1014, &r.m_zMin, &r.m_zMax}};
    int row = 0;
    for (const auto& rr : rows) {
      bg->addWidget(label(rr.axis), row, 0);
      bg->addWidget(x.real(box, rr.minControl, rr.min), row, 1);
      bg->addWidget(x.real(box, rr.maxControl, rr.max), row, 2);
      ++row;
    }
    g->addWidget(box, 4, 0, 1, 3);
    // Tab would otherwise follow the order of creation: grid size, error, level, isovalue. These
    // calls match it to the screen; the order in which store() checks the fields stays as bound.
    QWidget::setTabOrder(grid, level);
    QWidget::setTabOrder(level, error);
    QWidget::setTabOrder(error, iso);
  });
}

bool runParameterDialog(QWidget* parent, CBooleanOperationDlg& record) {
  return runOnCopy(parent, record, true, [](ParameterDialog& d, CBooleanOperationDlg& r) {
    QGridLayout* g = d.grid();
    FieldExchange& x = d.exchange();
    auto* operation = new QGroupBox(QString::fromUtf8(r.kOperationGroupTitle), &d);
    auto* ol = new QVBoxLayout(operation);
    std::vector<QString> labels;
    for (const char* l : r.kOperationLabels) labels.push_back(QString::fromUtf8(l));
    // The stored value is the button's position in kOperationLabels, so reordering the labels
    // changes what an existing m_operation selects.
    for (QRadioButton* b : x.radio(operation, 1003, labels, &r.m_operation)) ol->addWidget(b);
    g->addWidget(operation, 0, 0, 1, 2);
    g->addWidget(x.check(&d, 1006, QString::fromUtf8(r.kBlendingLabel), &r.m_blending), 1, 0, 1, 2);
    // These fields are not tied to the check box: they stay editable, and OK requires valid
    // numbers in them, whether or not blending is ticked.
    auto* blend = new QGroupBox(&d);
    auto* bl = new QGridLayout(blend);
    const struct {
      const char* text;
      int control;
      float* field;
    } rows[] = {{r.kA0Label, 1008, &r.m_a0},
                {r.kA1Label, 1009, &r.m_a1},
                {r.kA2Label, 1010, &r.m_a2},
                {r.kSupportLabel, 1011, &r.m_support}};
    int row = 0;
    for (const auto& rr : rows) {
      bl->addWidget(label(rr.text), row, 0);
      bl->addWidget(x.real(blend, rr.control, rr.field), row, 1);
      ++row;
    }
    g->addWidget(blend, 2, 0, 1, 2);
  });
}

bool runParameterDialog(QWidget* parent, CMorphingDlg& record) {
  return runOnCopy(parent, record, true, [](ParameterDialog& d, CMorphingDlg& r) {
    d.grid()->addWidget(label(r.kTimeLabel), 0, 0);
    // No range is imposed here; any number that fits a float is accepted for the time.
    d.grid()->addWidget(d.exchange().real(&d, 1000, &r.m_time), 0, 1);
  });
}

bool runParameterDialog(QWidget* parent, CBoundaryDetectionDlg& record) {
  return runOnCopy(parent, record, true, [](ParameterDialog& d, CBoundaryDetectionDlg& r) {
    d.grid()->addWidget(label(r.kLevelLabel), 0, 0);
    // Bound as an integer, so "2.5" is refused here, while the real field below accepts it.
    d.grid()->addWidget(d.exchange().integer(&d, 1000, &r.m_level), 0, 1);
    d.grid()->addWidget(label(r.kTLabel), 1, 0);
    d.grid()->addWidget(d.exchange().real(&d, 1001, &r.m_t), 1, 1);
  });
}

bool runParameterDialog(QWidget* parent, CFunctionPropertiesDlg& record) {
  return runOnCopy(parent, record, true, [](ParameterDialog& d, CFunctionPropertiesDlg& r) {
    QGridLayout* g = d.grid();
    FieldExchange& x = d.exchange();
    // Exchange order: alpha, box size, corner, edge, lambda, Nmin, check box;
    // shown as alpha, box size, lambda, Nmin, then the sharp-feature group.
    QLineEdit* alpha = x.real(&d, 1000, &r.m_alpha);
    QLineEdit* boxSize = x.real(&d, 1001, &r.m_boundingBoxSize);
    // Created before its layout and most of its content, because the fields bound next need it as
    // their parent.
    auto* sharp = new QGroupBox(QString::fromUtf8(r.kSharpGroupTitle), &d);
    QLineEdit* corner = x.real(sharp, 1026, &r.m_corner);
    QLineEdit* edge = x.real(sharp, 1012, &r.m_edge);
    QLineEdit* lambda = x.real(&d, 1023, &r.m_lambda);
    QLineEdit* nmin = x.integer(&d, 1024, &r.m_nmin);
    QCheckBox* use =
        x.check(sharp, 1025, QString::fromUtf8(r.kUseSharpFeaturesLabel), &r.m_useSharpFeatures);
    g->addWidget(label(r.kAlphaLabel), 0, 0);
    g->addWidget(alpha, 0, 1);
    g->addWidget(label(r.kBoundingBoxSizeLabel), 1, 0);
    g->addWidget(boxSize, 1, 1);
    g->addWidget(label(r.kObjectSizeSuffix), 1, 2);
    g->addWidget(label(r.kLambdaLabel), 2, 0);
    g->addWidget(lambda, 2, 1);
    g->addWidget(label(r.kNminLabel), 3, 0);
    g->addWidget(nmin, 3, 1);
    auto* sl = new QGridLayout(sharp);
    sl->addWidget(use, 0, 0, 1, 2);
    sl->addWidget(label(r.kEdgeLabel), 1, 0);
    sl->addWidget(edge, 1, 1);
    sl->addWidget(label(r.kCornerLabel), 2, 0);
    sl->addWidget(corner, 2, 1);
    g->addWidget(sharp, 4, 0, 1, 3);
    // Each call puts its second widget right after its first, so the calls must run from the top
    // of the dialog downwards. Left alone, Tab would go from the box size to corner and edge,
    // which were created before lambda.
    QWidget::setTabOrder(alpha, boxSize);
    QWidget::setTabOrder(boxSize, lambda);
    QWidget::setTabOrder(lambda, nmin);
    QWidget::setTabOrder(nmin, use);
    QWidget::setTabOrder(use, edge);
    QWidget::setTabOrder(edge, corner);
  });
}

// === Movement tool

CMovementWindow::CMovementWindow(CMovementDlg& record, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      m_record(record),
      m_working(record) {
  setObjectName(QStringLiteral("dialog%1").arg(CMovementDlg::kTemplate));
  setWindowTitle(QString::fromUtf8(CMovementDlg::kCaption));
  setModal(false);
  auto* layout = new QVBoxLayout(this);
  // The pointers lead into m_working, never into m_record, so typed values reach the record only
  // through storeControls(). They stay valid because m_working is a member that is assigned to in
  // place.
  const struct {
    const char* axis;
    int control;
    float* field;
  } rotate[] = {{"x", 1021, &m_working.m_rotateX},
                {"y", 1004, &m_working.m_rotateY},
                {"z", 1005, &m_working.m_rotateZ}},
    shift[] = {{"x", 1018, &m_working.m_shiftX},
               {"y", 1019, &m_working.m_shiftY},
               {"z", 1020, &m_working.m_shiftZ}};

  auto* rotateBox = new QGroupBox(QString::fromUtf8(CMovementDlg::kRotateGroupTitle), this);
  auto* rl = new QGridLayout(rotateBox);
  int row = 0;
  for (const auto& r : rotate) {
    rl->addWidget(new QLabel(QString::fromLatin1(r.axis)), row, 0);
    rl->addWidget(m_exchange.real(rotateBox, r.control, r.field), row, 1);
    ++row;
  }
  layout->addWidget(rotateBox);

  auto* scaleBox = new QGroupBox(QString::fromUtf8(CMovementDlg::kScaleGroupTitle), this);
  auto* sl = new QHBoxLayout(scaleBox);
  // Bound between rotation and shift, so that Tab and the check in store() follow the order on
  // screen without further calls.
  sl->addWidget(m_exchange.real(scaleBox, 1006, &m_working.m_scale));
  layout->addWidget(scaleBox);

  auto* shiftBox = new QGroupBox(QString::fromUtf8(CMovementDlg::kShiftGroupTitle), this);
  auto* hl = new QGridLayout(shiftBox);
  row = 0;
  for (const auto& r : shift) {
    hl->addWidget(new QLabel(QString::fromLatin1(r.axis)), row, 0);
    hl->addWidget(m_exchange.real(shiftBox, r.control, r.field), row, 1);
    ++row;
  }
  layout->addWidget(shiftBox);

  auto* buttons = new QHBoxLayout;
  auto* apply = new QPushButton(QString::fromUtf8(CMovementDlg::kApplyLabel), this);
  apply->setObjectName(QStringLiteral("control1022"));
  auto* ok = new QPushButton(QString::fromUtf8(CMovementDlg::kOkLabel), this);
  ok->setObjectName(QStringLiteral("control1"));
  // Neither button is the default: Return in a field does not move anything.
  for (QPushButton* b : {apply, ok}) {
    b->setAutoDefault(false);
    b->setDefault(false);
    buttons->addWidget(b);
  }
  connect(apply, &QPushButton::clicked, this, &CMovementWindow::OnApply);
  // Connected to OnOK rather than accept(), so the window is hidden only after its entries have
  // been stored.
  connect(ok, &QPushButton::clicked, this, &CMovementWindow::OnOK);
  layout->addLayout(buttons);
}

void CMovementWindow::showTool() {
  // Must come before load(), which reads m_working. Text typed but never applied is dropped here,
  // also when the tool is already visible.
  m_working = m_record;
  m_exchange.load();
  // Brings the tool back if it was minimized; the next two calls put it in front and give it the
  // focus.
  showNormal();
  raise();
  activateWindow();
}

bool CMovementWindow::storeControls() {
  // Starts from the record's present state, so a failed store() leaves m_working equal to it while
  // the controls keep the typed text. Any field added to the window also needs a line in the list
  // below, or its value would get no further than m_working.
  m_working = m_record;
  if (!m_exchange.store(this)) return false;
  // Only the entered values; m_doc and m_applied stay the record's own.
  m_record.m_rotateX = m_working.m_rotateX;
  m_record.m_rotateY = m_working.m_rotateY;
  m_record.m_rotateZ = m_working.m_rotateZ;
  m_record.m_scale = m_working.m_scale;
  m_record.m_shiftX = m_working.m_shiftX;
  m_record.m_shiftY = m_working.m_shiftY;
  m_record.m_shiftZ = m_working.m_shiftZ;
  return true;
}

// APPLY and OK run through the document's dispatch, like the menu commands,
// which reports running out of memory.
void CMovementWindow::OnApply() {
  if (!storeControls()) return;
  // A record without a document has no dispatch to go through, so the function is called directly.
  if (!m_record.m_doc) return movementApply(m_record);
  m_record.m_doc->runCommand("previewing the movement", [this] { movementApply(m_record); });
}

void CMovementWindow::OnOK() {
  if (!storeControls()) return;
  // Comes after the check, so an invalid entry leaves the window open, and before the move, so the
  // tool is gone while that runs. Closing the window instead would have no effect, as closeEvent()
  // ignores it.
  hide();
  if (!m_record.m_doc) return movementOk(m_record);
  m_record.m_doc->runCommand("moving point set B", [this] { movementOk(m_record); });
}

// Refuses close requests from the window system too. With reject() empty as well, OnOK() is the
// way the tool gets hidden by its own controls.
void CMovementWindow::closeEvent(QCloseEvent* e) { e->ignore(); }

bool runParameterDialog(QWidget* parent, CNormalEstimationDlg& record) {
  return runOnCopy(parent, record, true, [](ParameterDialog& d, CNormalEstimationDlg& r) {
    QGridLayout* g = d.grid();
    FieldExchange& x = d.exchange();
    // The neighbourhood: the k nearest points or the points within a radius.
    auto* neighbourhood = new QGroupBox(QString::fromUtf8(r.kNeighbourhoodGroupTitle), &d);
    auto* nl = new QGridLayout(neighbourhood);
    // The order of the two labels gives m_useRadius its meaning: 0 selects the nearest points, 1
    // the radius.
    const std::vector<QRadioButton*> kinds = x.radio(
        neighbourhood, 1000,
        {QString::fromUtf8(r.kNearestLabel), QString::fromUtf8(r.kRadiusLabel)}, &r.m_useRadius);
    nl->addWidget(kinds[0], 0, 0);
    // Both this field and the radius are parsed on OK, whichever button is selected, so the one
    // not in use must hold a valid number as well.
    nl->addWidget(x.integer(neighbourhood, 1002, &r.m_k), 0, 1);
    nl->addWidget(kinds[1], 1, 0);
    nl->addWidget(x.real(neighbourhood, 1003, &r.m_radius), 1, 1);
    nl->addWidget(label(r.kObjectSizeSuffix), 1, 2);
    g->addWidget(neighbourhood, 0, 0, 1, 4);

    auto* orientation = new QGroupBox(QString::fromUtf8(r.kOrientationGroupTitle), &d);
    auto* ol = new QGridLayout(orientation);
    std::vector<QString> labels;
    for (const char* l : r.kOrientationLabels) labels.push_back(QString::fromUtf8(l));
    // Needs at least three labels, since ways[0] to ways[2] are placed by hand with the viewpoint
    // row beneath the second. A fourth would be named control1013, the name of the first viewpoint
    // field, and would not be put into the layout.
    const std::vector<QRadioButton*> ways = x.radio(orientation, 1010, labels, &r.m_orientation);
    ol->addWidget(ways[0], 0, 0, 1, 4);
    ol->addWidget(ways[1], 1, 0, 1, 4);
    ol->addWidget(label(r.kViewpointLabel), 2, 0);
    ol->addWidget(x.real(orientation, 1013, &r.m_viewX), 2, 1);
    ol->addWidget(x.real(orientation, 1014, &r.m_viewY), 2, 2);
    ol->addWidget(x.real(orientation, 1015, &r.m_viewZ), 2, 3);
    ol->addWidget(ways[2], 3, 0, 1, 4);
    g->addWidget(orientation, 1, 0, 1, 4);

    g->addWidget(x.check(&d, 1020, QString::fromUtf8(r.kSharpEdgesLabel), &r.m_sharpEdges), 2, 0, 1,
                 4);
    // The number 1022 ahead of 1021 does no harm: it only forms the object name, while the order
    // of binding and the grid row decide the rest.
    g->addWidget(x.check(&d, 1022, QString::fromUtf8(r.kPlaneFitLabel), &r.m_planeFit), 3, 0, 1, 4);
    g->addWidget(x.check(&d, 1021, QString::fromUtf8(r.kKeepDirectionsLabel), &r.m_keepDirections),
                 4, 0, 1, 4);
  });
}

}  // namespace varnek
