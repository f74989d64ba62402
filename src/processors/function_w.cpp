/*
 * Runs the panel that turns a typed expression and three mesh rows into a sampled function signal.
 * Text lives twice, in the edit controls and in the m_ strings, and UpdateData copies it one way
 * or the other: a handler that needs what was typed pulls it in first, works on the strings, sets
 * m_status and pushes everything back out. Generating data parses the text if needed, checks the
 * mesh rows, samples on a worker thread and hands the result to the frame. The strings are read
 * from the profile on construction and written back on destruction.
 */
#include "processors/function_w.h"

#include "app/dialog_layout.h"
#include "app/main_frame.h"
#include "app/profile.h"
#include "app/ui_helpers.h"
#include "model/function_file.h"
#include "expr/generate.h"
#include "io/output_set.h"
#include "model/errors.h"
#include "processors/background_step.h"
#include "processors/run_step.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QPushButton>
#include <QStringList>

#include <memory>
#include <optional>

namespace lumenfold {

namespace {
const QString kSection = QStringLiteral("Function2D");

// The edit control keeps line breaks as typed on the original platform: CR LF.
QString to_stored(const QString& shown) {
    // Collapsing CR LF to LF first keeps the second replacement from doubling a CR: "x\r\n+y\n"
    // becomes "x\n+y\n" and then "x\r\n+y\r\n". Text already in stored form therefore comes out
    // unchanged.
    QString s = shown;
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    s.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return s;
}
QString to_shown(const QString& stored) {
    QString s = stored;
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return s;
}
// A plain character search, with no parsing: a letter counts even inside a longer name. An empty
// text gives false.
bool has_any(const QString& text, const char* chars) {
    for (const char* c = chars; *c; ++c)
        if (text.contains(QLatin1Char(*c))) return true;
    return false;
}
}  // namespace

// Restores the strings from the profile, builds the controls and only then fills them. UpdateData
// reaches through every edit pointer, so it must come after the last place_ call.
FunctionW::FunctionW(MainFrame* frame, QWidget* parent) : QWidget(parent), m_p_frame(frame) {
    setObjectName(QStringLiteral("FunctionW"));
    m_x_from = Profile::get_string(kSection, QStringLiteral("x_from"));
    m_x_to = Profile::get_string(kSection, QStringLiteral("x_to"));
    m_x_size = Profile::get_string(kSection, QStringLiteral("x_size"));
    m_y_from = Profile::get_string(kSection, QStringLiteral("y_from"));
    m_y_to = Profile::get_string(kSection, QStringLiteral("y_to"));
    m_y_size = Profile::get_string(kSection, QStringLiteral("y_size"));
    m_z_from = Profile::get_string(kSection, QStringLiteral("z_from"));
    m_z_to = Profile::get_string(kSection, QStringLiteral("z_to"));
    m_z_size = Profile::get_string(kSection, QStringLiteral("z_size"));
    m_expression = Profile::get_string(kSection, QStringLiteral("expression"));

    setFont(dialog_font());
    DialogUnits du(font());
    const int width = processor_panel_width(font());
    setFixedSize(width, du.y(141));
    place_label(this, du, QStringLiteral("Expr:"), QRect(5, 5, 21, 20), LabelStyle::centred);
    expression_ = new QPlainTextEdit(this);
    expression_->setObjectName(QStringLiteral("expression"));
    expression_->setGeometry(du.rect(30, 5, 114, 25));
    stretch_to_panel(expression_, width, du);
    // Tab moves on to the next control instead of typing a tab into the expression.
    expression_->setTabChangesFocus(true);
    // Typing or pasting past the longest text the profile keeps is undone and said.
    connect(expression_, &QPlainTextEdit::textChanged, this, [this] {
        // characterCount includes the document's closing paragraph separator, so an empty editor
        // reports 1; hence the - 1. undo and setPlainText change the text and so enter this
        // handler again, where a text within the limit returns here at once.
        if (expression_->document()->characterCount() - 1 <= Profile::kLongestText) return;
        expression_->undo();
        // One undo may land on a text that is still too long, or have nothing to undo; cutting to
        // the first kLongestText characters then ends the matter.
        if (expression_->document()->characterCount() - 1 > Profile::kLongestText)
            expression_->setPlainText(expression_->toPlainText().left(Profile::kLongestText));
        // status_ is created further down, which is fine as long as nothing changes the
        // expression's text before that: the first fill is the UpdateData(false) that ends the
        // constructor.
        status_->setText(QStringLiteral("The expression is limited to %1 characters").arg(Profile::kLongestText));
    });
    QPushButton* parse = place_button(this, du, QStringLiteral("Parse"), QRect(5, 35, 49, 15), QStringLiteral("parse"));
    QPushButton* load = place_button(this, du, QStringLiteral("Load"), QRect(59, 35, 40, 15), QStringLiteral("load"));
    QPushButton* save = place_button(this, du, QStringLiteral("Save"), QRect(104, 35, 40, 15), QStringLiteral("save"));
    place_mesh_row(this, du, QStringLiteral("X mesh :"), 55, QStringLiteral("x"), true, &x_from_, &x_to_, &x_size_);
    place_mesh_row(this, du, QStringLiteral("Y mesh :"), 72, QStringLiteral("y"), true, &y_from_, &y_to_, &y_size_);
    place_mesh_row(this, du, QStringLiteral("Z mesh :"), 90, QStringLiteral("z"), true, &z_from_, &z_to_, &z_size_);
    QPushButton* generate =
        place_button(this, du, QStringLiteral("Generate Data"), QRect(5, 105, 140, 15), QStringLiteral("generate"));
    status_ = place_edit(this, du, QRect(5, 125, 140, 12), QStringLiteral("status"), false);
    status_->setReadOnly(true);
    stretch_to_panel(generate, width, du);
    stretch_to_panel(status_, width, du);

    connect(parse, &QPushButton::clicked, this, [this] { OnParse(); });
    connect(generate, &QPushButton::clicked, this, [this] { OnGenerateData(); });
    connect(load, &QPushButton::clicked, this, [this] { OnLoad(); });
    connect(save, &QPushButton::clicked, this, [this] { OnSave(); });
    UpdateData(false);
}

// The child controls still exist here, since QWidget's own destructor deletes them later, so the
// last typed text can be read. The keys must stay the same as those the constructor reads.
FunctionW::~FunctionW() {
    UpdateData(true);
    Profile::write_string(kSection, QStringLiteral("x_from"), m_x_from);
    Profile::write_string(kSection, QStringLiteral("x_to"), m_x_to);
    Profile::write_string(kSection, QStringLiteral("x_size"), m_x_size);
    Profile::write_string(kSection, QStringLiteral("y_from"), m_y_from);
    Profile::write_string(kSection, QStringLiteral("y_to"), m_y_to);
    Profile::write_string(kSection, QStringLiteral("y_size"), m_y_size);
    Profile::write_string(kSection, QStringLiteral("z_from"), m_z_from);
    Profile::write_string(kSection, QStringLiteral("z_to"), m_z_to);
    Profile::write_string(kSection, QStringLiteral("z_size"), m_z_size);
    Profile::write_string(kSection, QStringLiteral("expression"), m_expression);
}

// With save true the controls are copied into the strings, otherwise the strings into the
// controls. The status travels with the rest, so a handler must set m_status after
// UpdateData(true), or the old status shown would overwrite it.
void FunctionW::UpdateData(bool save) {
    struct Pair {
        QString* member;
        QLineEdit* edit;
    };
    // The expression is left out of the table because its line breaks need converting and its
    // control is of another type.
    const Pair pairs[] = {{&m_status, status_}, {&m_x_from, x_from_}, {&m_x_to, x_to_}, {&m_x_size, x_size_},
                          {&m_y_from, y_from_}, {&m_y_size, y_size_}, {&m_y_to, y_to_}, {&m_z_from, z_from_},
                          {&m_z_size, z_size_}, {&m_z_to, z_to_}};
    if (save) {
        m_expression = to_stored(expression_->toPlainText());
        for (const Pair& p : pairs) *p.member = p.edit->text();
    } else {
        // setPlainText drops the cursor position and the undo history, so it is called only when
        // the text really differs. Both sides are compared in stored form, with CR LF.
        if (to_stored(expression_->toPlainText()) != m_expression) expression_->setPlainText(to_shown(m_expression));
        for (const Pair& p : pairs) {
            p.edit->setText(*p.member);
            // A text longer than its field shows its start, and the whole of it on hover.
            p.edit->setCursorPosition(0);
        }
        status_->setToolTip(m_status);
    }
}

// Goes by m_expression, not by the control, so the strings must be up to date. For "x*y" the y row
// opens and the z row closes; for "x+z" both open. The x row is left alone.
void FunctionW::enable_rows() {
    bool z = has_any(m_expression, "zZ");
    // A text with z makes a 3D function, which samples the y axis too: its row must be
    // typed into even when the text names no y.
    bool y = has_any(m_expression, "yY") || z;
    for (QLineEdit* e : {y_from_, y_size_, y_to_}) e->setEnabled(y);
    for (QLineEdit* e : {z_from_, z_size_, z_to_}) e->setEnabled(z);
}

// Parses m_expression into m_parser and leaves the outcome in m_status; the caller shows it with
// UpdateData(false).
bool FunctionW::parse_expression() {
    QByteArray text = m_expression.toUtf8();
    // Remembered even when parsing fails: m_b_parsed tells the outcome and m_parsed_text which
    // text it belongs to. OnGenerateData needs both to decide whether m_parser still matches the
    // field.
    m_parsed_text = m_expression;
    m_b_parsed = m_parser.parse(text.constData());
    if (!m_b_parsed) {
        // A misspelt function reads as a number followed by a parenthesis; name it as typed.
        std::string unknown = unknown_function_name(text.constData());
        m_status = QStringLiteral("Parse error: ") +
                   (unknown.empty() ? QString::fromStdString(m_parser.error())
                                    : QStringLiteral("'%1' is not a function (the functions are exp, sin, cos, log, "
                                                     "abs, heavi, sqrt, max and min)")
                                          .arg(QString::fromStdString(unknown)));
        return false;
    }
    // Names the language reads as numbers ("pi" is 0) keep that meaning, but are pointed out.
    QStringList notes;
    for (const NameAsNumber& n : names_read_as_numbers(text.constData()))
        notes << QStringLiteral("'%1' is read as the number %2")
                     .arg(QString::fromStdString(n.name), QString::number(static_cast<double>(n.value), 'g', 9));
    m_status = notes.isEmpty() ? QStringLiteral("Parsing OK!")
                               : QStringLiteral("Parsing OK: ") + notes.join(QStringLiteral("; "));
    return true;
}

void FunctionW::OnParse() {
    UpdateData(true);
    parse_expression();
    enable_rows();
    UpdateData(false);
}

void FunctionW::OnGenerateData() {
    UpdateData(true);
    // The text in the field is what gets sampled (and names the function): a text never
    // parsed (restored at start, loaded) or edited since is parsed first.
    if (!m_b_parsed || m_parsed_text != m_expression) {
        const bool parsed = parse_expression();
        enable_rows();
        if (!parsed) {
            UpdateData(false);
            return;
        }
    }
    // Named arrays keep the converted bytes alive while from_text reads them through bare
    // pointers.
    QByteArray t[9] = {m_x_from.toLocal8Bit(), m_x_to.toLocal8Bit(), m_x_size.toLocal8Bit(),
                       m_y_from.toLocal8Bit(), m_y_to.toLocal8Bit(), m_y_size.toLocal8Bit(),
                       m_z_from.toLocal8Bit(), m_z_to.toLocal8Bit(), m_z_size.toLocal8Bit()};
    MeshFields fields =
        MeshFields::from_text(t[0].constData(), t[1].constData(), t[2].constData(), t[3].constData(), t[4].constData(),
                              t[5].constData(), t[6].constData(), t[7].constData(), t[8].constData());
    QByteArray text = m_expression.toUtf8();
    // The rows the kind samples must hold numbers, and at least two nodes each: a single
    // node on an axis draws nothing.
    const int axes = static_cast<int>(function_kind(text.constData())) + 1;
    // Three entries per axis, in the order from, to, size, so the size of axis a is at 3 * a + 2:
    // 2, 5 and 8. With two axes the z row is not looked at by the loop below.
    const QString typed[9] = {m_x_from, m_x_to, m_x_size, m_y_from, m_y_to, m_y_size, m_z_from, m_z_to, m_z_size};
    // The general check goes first; the loop for size 1 runs only while nothing has been refused,
    // so the first problem found is the one reported.
    std::optional<QString> refused = mesh_field_problem(typed, axes);
    for (int a = 0; a < axes && !refused; ++a)
        if (field_size(typed[3 * a + 2]) == 1)
            refused =
                QStringLiteral("the %1 mesh size 1 draws nothing: each axis of the function needs at least 2 nodes")
                    .arg(QLatin1Char("XYZ"[a]));
    if (refused) {
        m_status = *refused;
        UpdateData(false);
        return;
    }
    // Filled on the worker thread and read here only after run_in_background has joined it, so no
    // lock is needed. The lambda may hold references to these locals for the same reason. If the
    // step is cancelled after the signal was made, the unique_ptr frees it on return.
    std::unique_ptr<SignalData> signal;
    QString why;
    const StepOutcome outcome = run_in_background(
        m_p_frame, QStringLiteral("Generate Data"), QStringLiteral("not enough memory for this mesh"),
        [&](const WorkContext& ctx) { signal = generate_function(m_parser, text.constData(), fields, ctx).made; }, why);
    // Cancelled: nothing is made and the panel stays as it was.
    if (outcome == StepOutcome::cancelled) return;
    if (outcome == StepOutcome::failed) {
        // Nothing is made; the message takes the place of the status.
        m_status = why;
        UpdateData(false);
        return;
    }
    // release gives up the panel's ownership, so the signal must not be touched or freed here
    // afterwards.
    m_p_frame->add_signal(signal.release());
    m_status = QStringLiteral("Generating data OK!");
    UpdateData(false);
}

// Returns the bare file name, or an empty string when the dialog is dismissed. The name is good
// only against the current folder, which is set to the chosen one just before returning.
QString FunctionW::run_file_dialog(bool save) {
    QFileDialog dlg(this, save ? QStringLiteral("Save") : QStringLiteral("Open"), QDir::currentPath(),
                    QStringLiteral("function Files (*.fun)"));
    dlg.setObjectName(QStringLiteral("function_file_dialog"));
    dlg.setOption(QFileDialog::DontUseNativeDialog, true);
    dlg.setDefaultSuffix(QStringLiteral("fun"));
    dlg.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dlg.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return QString();
    QFileInfo chosen(dlg.selectedFiles().first());
    // Later relative names (the point file of the 3D panel) resolve against this folder.
    QDir::setCurrent(chosen.absolutePath());
    return chosen.fileName();
}

// Replaces the expression without parsing it: m_parsed_text keeps the earlier text, so the next
// OnGenerateData sees the difference and parses.
bool FunctionW::load_file(const QString& path) {
    const bool read = run_step(this, path + QStringLiteral(": not enough memory to read it"), [&] {
        QByteArray p = QFile::encodeName(path);
        std::string text = read_function_file(p.toStdString());
        QString loaded = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
        // The profile keeps the expression for the next start: a longer one is refused now
        // rather than lost then.
        if (loaded.size() > Profile::kLongestText)
            throw FileError(p.toStdString() + ": the expression has " + std::to_string(loaded.size()) +
                            " characters; at most " + std::to_string(Profile::kLongestText) + " are kept");
        // Assigned last, after everything that can throw, so a file that is refused or cannot be
        // read leaves the present expression in place.
        m_expression = loaded;
    });
    if (!read) return false;
    UpdateData(false);
    return true;
}

// Writes m_expression as it stands; the caller must have pulled in the typed text beforehand.
bool FunctionW::save_file(const QString& path) {
    return run_step(this, path + QStringLiteral(": not enough memory to write it"), [&] {
        QByteArray p = QFile::encodeName(path);
        QByteArray text = m_expression.toUtf8();
        // Built from pointer and length, so a zero byte in the text would not cut it short.
        const std::string body(text.constData(), static_cast<std::size_t>(text.size()));
        // Written beside the older file and renamed over it only when complete.
        OutputSet out;
        out.add(p.toStdString(), [&](const std::string& at) { write_function_file(at, body); });
        out.publish();
    });
}

void FunctionW::OnLoad() {
    QString name = run_file_dialog(false);
    if (name.isEmpty()) return;
    load_file(name);
}

void FunctionW::OnSave() {
    // Taken before the dialog opens, so the file gets the text as typed, parsed or not.
    UpdateData(true);
    QString name = run_file_dialog(true);
    if (name.isEmpty()) return;
    save_file(name);
}

}  // namespace lumenfold
