// FunctionW: the formula panel. "Parse" builds the expression tree and enables the y and
// z mesh rows the raw text needs; "Generate Data" samples the text in the field (parsing
// it first when it is not the text last parsed, or that parse failed) on a node mesh (Ftn1D, Ftn2D or Ftn3D by the y and z in the text) and lists it; "Load" and "Save"
// read and write the expression as a function file (.fun). Fields persist in the profile
// section "Function2D".
#pragma once

#include "expr/expression.h"

#include <QString>
#include <QWidget>

class QPlainTextEdit;
class QLineEdit;
class QPushButton;

namespace lumenfold {

class MainFrame;

class FunctionW : public QWidget {
    Q_OBJECT
public:
    FunctionW(MainFrame* frame, QWidget* parent);
    // Reads the controls back and stores the ten fields.
    ~FunctionW() override;

    void OnParse();
    void OnGenerateData();
    void OnLoad();
    void OnSave();
    // The file steps without their dialogs (the dialogs end in these).
    bool load_file(const QString& path);
    bool save_file(const QString& path);

    QPlainTextEdit* expression_edit() const { return expression_; }
    QLineEdit* status_edit() const { return status_; }

private:
    void UpdateData(bool save_and_validate);
    void enable_rows();
    // Parses m_expression into m_parser and puts the outcome into m_status; true when it
    // parsed.
    bool parse_expression();
    // Runs a file dialog; on OK makes the chosen file's folder the current directory and
    // returns the bare file name, otherwise an empty string.
    QString run_file_dialog(bool save);

    QString m_expression, m_status;
    QString m_x_from, m_x_to, m_x_size, m_y_from, m_y_size, m_y_to, m_z_from, m_z_size, m_z_to;
    Expression m_parser;
    // The text m_parser holds the tree of, and whether that parse succeeded.
    QString m_parsed_text;
    bool m_b_parsed = false;
    MainFrame* m_p_frame;

    QPlainTextEdit* expression_ = nullptr;
    QLineEdit* status_ = nullptr;
    QLineEdit *x_from_ = nullptr, *x_to_ = nullptr, *x_size_ = nullptr;
    QLineEdit *y_from_ = nullptr, *y_to_ = nullptr, *y_size_ = nullptr;
    QLineEdit *z_from_ = nullptr, *z_to_ = nullptr, *z_size_ = nullptr;
};

}  // namespace lumenfold
