#pragma once

#include <QDialog>
#include <QString>
#include <vector>

#include "document/parameter_dialogs.h"

class QLineEdit;
class QCheckBox;
class QRadioButton;
class QWidget;
class QGridLayout;

namespace varnek {

// Text of a real number in an edit control: the shortest text that reads back
// as the same single-precision value, in the C locale ("0.01", "-3.5").
QString formatReal(float value);
// Locale-independent parsing of an edit control's text; false when the text
// (blanks around it ignored) is not a finite real, or not an integer.
bool parseReal(const QString& text, float& value);
bool parseInteger(const QString& text, int& value);
bool parseInteger(const QString& text, long long& value);

// The controls of a record's dialog bound to the fields of a working copy, in
// exchange order. Each control is named "control<number>" after its number in
// the dialog template, so tests can find it.
class FieldExchange {
 public:
  QLineEdit* real(QWidget* parent, int control, float* field);
  QLineEdit* integer(QWidget* parent, int control, int* field);
  QLineEdit* integer(QWidget* parent, int control, long long* field);
  QCheckBox* check(QWidget* parent, int control, const QString& label, int* field);
  // A radio group: one button per label, controls first, first + 1, ...
  std::vector<QRadioButton*> radio(QWidget* parent, int first, const std::vector<QString>& labels,
                                   int* field);

  // Loads every control from its field.
  void load();
  // Reads every control in exchange order. At the first entry that is not a
  // valid number it reports it (owner is the message's parent), puts the focus
  // there and returns false, having stored nothing; otherwise stores all.
  bool store(QWidget* owner);

 private:
  enum Kind { kReal, kInteger, kWideInteger, kCheck, kRadio };
  struct Binding {
    Kind kind;
    std::vector<QWidget*> widgets;
    void* field;
  };
  std::vector<Binding> m_bindings;
};

// A modal parameter dialog with OK (the default button) and "CANCEL" (or OK
// alone). OK validates and stores into the working copy and closes; an
// invalid entry keeps it open.
class ParameterDialog : public QDialog {
  Q_OBJECT

 public:
  ParameterDialog(QWidget* parent, int templateId, const QString& caption, bool withCancel);
  FieldExchange& exchange() { return m_exchange; }
  QGridLayout* grid() { return m_grid; }
  // Loads the controls and runs the dialog; true on OK.
  bool run();

 public slots:
  void accept() override;

 private:
  FieldExchange m_exchange;
  QGridLayout* m_grid;
};

// Shows the record's dialog modally over `parent`; on OK the record receives
// the entered values and the result is true, on Cancel it is left untouched.
bool runParameterDialog(QWidget* parent, CTimeEvaluationDlg& record);
bool runParameterDialog(QWidget* parent, CPolygonizationDlg& record);
bool runParameterDialog(QWidget* parent, CBooleanOperationDlg& record);
bool runParameterDialog(QWidget* parent, CMorphingDlg& record);
bool runParameterDialog(QWidget* parent, CBoundaryDetectionDlg& record);
bool runParameterDialog(QWidget* parent, CFunctionPropertiesDlg& record);
bool runParameterDialog(QWidget* parent, CNormalEstimationDlg& record);

// The modeless movement tool of one document: "APPLY" previews set B moved by
// the entered values, "OK" hides the tool and, once APPLY has been used, moves
// set B. No Cancel and no close button; Escape does nothing. With a parent
// (the main window) it stays above it.
class CMovementWindow : public QDialog {
  Q_OBJECT

 public:
  explicit CMovementWindow(CMovementDlg& record, QWidget* parent = nullptr);
  // Loads the controls from the record and shows the tool in its normal state.
  void showTool();

 public slots:
  void OnApply();
  void OnOK();
  void reject() override {}

 protected:
  void closeEvent(QCloseEvent* e) override;

 private:
  // Stores the controls into the record; false (after reporting) when an
  // entry is not a valid number, leaving the record as it was.
  bool storeControls();

  CMovementDlg& m_record;
  CMovementDlg m_working;
  FieldExchange m_exchange;
};

}  // namespace varnek
