// The main window, its menu, the control panel layout, the registry and the profile of
// the processor choice, driven through the real application.
#include "gui_fixture.h"

#include <QFile>

#include "app/about_box.h"
#include "app/signal_registry.h"

#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QDir>
#include <QFileInfo>
#include <QStatusBar>

#include <sys/stat.h>
#include <unistd.h>

#include "app/profile.h"

namespace lumenfold::testing {
namespace {

// Drives the running application through the Gui fixture: choosing processors, typing in fields,
// clicking, then reading back widgets, the view and the profile on disk. Only the registry test
// works without the window. The profile file is the state that runs share: start reads it and
// closing the frame stores it, so a test that plants its own profile closes the frame first, then
// writes, then starts. Those tests finish by starting the application again, so that a window is
// open when they end.
TEST(SignalRegistry, GrowsByTwicePlusOneAndFormatsLines) {
    SignalRegistry r;
    // Capacity after each append: it grows only when full, from n to 2n + 1, so 0, 1, 3, 7. The
    // third append fits into 3 and the fifth into 7.
    const int expected_capacity[5] = {1, 3, 3, 7, 7};
    for (int i = 0; i < 5; ++i) {
        auto* f = new Ftn1D();
        f->name = Text(std::to_string(i).c_str());
        r.append(f);
        EXPECT_EQ(r.capacity(), expected_capacity[i]);
    }
    EXPECT_EQ(r.count(), 5);
    EXPECT_STREQ(r.line_at(3).c_str(), "Ftn1D  :  3");
    EXPECT_STREQ(r.name_at(4).c_str(), "4");
    // Out-of-range indices, past the end or negative, give a null pointer or an empty name rather
    // than an error.
    EXPECT_EQ(r.at(5), nullptr);
    EXPECT_EQ(r.at(-1), nullptr);
    EXPECT_STREQ(r.name_at(7).c_str(), "");
}

using Shell = Gui;

TEST_F(Shell, MaximisedWindowTitledWithTheFullMenu) {
    EXPECT_EQ(frame()->windowTitle(), "Lumenfold");
    EXPECT_TRUE(frame()->isMaximized());
    EXPECT_FALSE(frame()->windowIcon().isNull());
    QStringList popups;
    for (QAction* a : frame()->menuBar()->actions()) popups << a->text();
    // The texts are compared raw, so the ampersand that marks the keyboard mnemonic is part of
    // "&File".
    EXPECT_EQ(popups, QStringList({"&File", "3D", "4D", "Rotation", "effect", "About"}));
    // "&File" opens with a separator, shown above "Load".
    QMenu* file = frame()->menuBar()->actions().value(0)->menu();
    ASSERT_TRUE(file);
    ASSERT_GE(file->actions().size(), 4);
    QAction* first = file->actions().first();
    EXPECT_TRUE(first->isSeparator());
    // Qt menus by default collapse a separator that comes first, so its presence in the action
    // list is not enough: it must have a height and lie above Load.
    EXPECT_GT(file->actionGeometry(first).height(), 0);
    EXPECT_LT(file->actionGeometry(first).top(), file->actionGeometry(frame()->action(ID_FILE_LOAD)).top());
    struct Case {
        int id;
        const char* text;
        bool enabled;
    };
    // A sample of the commands, with at least one from each menu. Load and Save are present but
    // disabled.
    const Case cases[] = {{ID_FILE_LOAD, "Load", false},   {ID_FILE_SAVE, "Save", false},
                          {ID_APP_EXIT, "E&xit", true},    {ID_FTN_SHOW, "Ftn show", true},
                          {ID_LVL_HIDE, "Lvl hide", true}, {ID_SECTION1_SHOW, "Section 1/2 Show", true},
                          {ID_ROT_RIGHT, "Right", true},   {ID_LINE_MODE, "Line mode", true},
                          {ID_APP_ABOUT, "About", true},   {ID_GRID_HIDE, "Grid Hide", true}};
    for (const Case& c : cases) {
        QAction* a = frame()->action(c.id);
        ASSERT_TRUE(a) << c.id;
        EXPECT_EQ(a->text(), c.text);
        EXPECT_EQ(a->isEnabled(), c.enabled) << c.text;
    }
}

TEST_F(Shell, PanelAtTheLeftAndTheViewFillsTheRestOnEveryResize) {
    QWidget* client = frame()->centralWidget();
    EXPECT_EQ(panel()->pos(), QPoint(0, 0));
    // Taken while the window is maximised; the panel must keep exactly this size through the later
    // resizes.
    QSize panel_size = panel()->size();
    EXPECT_GT(panel_size.width(), 100);
    // Reads the client area afresh on each call, so the same check serves every window size: the
    // view starts where the panel ends and takes the remaining width and the full height.
    auto check = [&] {
        EXPECT_EQ(view()->geometry(),
                  QRect(panel_size.width(), 0, client->width() - panel_size.width(), client->height()));
        EXPECT_EQ(panel()->size(), panel_size);
    };
    check();
    frame()->showNormal();
    frame()->resize(900, 700);
    // Runs the event loop for a while so that the resize reaches the layout before the geometry is
    // read.
    QTest::qWait(50);
    check();
    frame()->resize(1000, 650);
    QTest::qWait(50);
    check();
}

TEST_F(Shell, ProcessorsComboAndTheChoiceSurvivesARestart) {
    QComboBox* c = panel()->processor_combo();
    ASSERT_EQ(c->count(), 3);
    EXPECT_EQ(c->itemText(0), "FunctionW");
    EXPECT_EQ(c->itemText(1), "InterpolationW");
    EXPECT_EQ(c->itemText(2), "Interpolation3DW");
    EXPECT_EQ(processor()->objectName(), "FunctionW");
    choose_processor(1);
    EXPECT_EQ(processor()->objectName(), "InterpolationW");
    // The chosen processor's widget must sit inside the panel's host area, not float as a window
    // of its own.
    EXPECT_EQ(processor()->parentWidget(), panel()->host());
    restart();
    // The combo box is fetched again, since c was taken from the panel as it was before the
    // restart.
    EXPECT_EQ(panel()->processor_combo()->currentIndex(), 1);
    EXPECT_EQ(processor()->objectName(), "InterpolationW");
}

// A damaged profile file costs only its bad keys: each starts from its default, the good
// ones are kept.
TEST_F(Shell, GarbageInTheProfileFileGivesDefaultsForTheBadKeysOnly) {
    // The frame must be closed before the file is written, because closing stores the profile and
    // would overwrite the planted bytes.
    app()->close_main_frame();
    const QString file = QSettings("Lumenfold", "Lumenfold").fileName();
    struct Case {
        QByteArray body;
        int processor;         // the combo index the program starts with
        QString x_from, x_to;  // FunctionW's fields afterwards
    };
    const QByteArray good_fields = "[Function2D]\nx_from=-2.5\nx_to=3\n";
    // A choice outside 0 to 2, a word or a number beyond 64 bits falls back to 0. An unquoted
    // 1,2,3 is a list in Qt's INI format, not one text, so x_from falls back to empty while x_to
    // stays 3. The last body gives its length, 26, because the literal would otherwise end at its
    // zero byte.
    const Case cases[] = {
        {"[Body_Part]\nm_n_select=7\n" + good_fields, 0, "-2.5", "3"},
        {"[Body_Part]\nm_n_select=-4\n" + good_fields, 0, "-2.5", "3"},
        {"[Body_Part]\nm_n_select=banana\n" + good_fields, 0, "-2.5", "3"},
        {"[Body_Part]\nm_n_select=99999999999999999999\n" + good_fields, 0, "-2.5", "3"},
        {"[Body_Part]\nm_n_select=0\n[Function2D]\nx_from=1,2,3\nx_to=3\n", 0, "", "3"},
        {"[Body_Part]\nm_n_select=0\n[Function2D]\nx_from=" + QByteArray(200000, '7') + "\nx_to=3\n", 0, "", "3"},
        // Cut short in the middle of a line: what was written survives.
        {"[Body_Part]\nm_n_select=1\n[Function2D]\nx_from=-2", 1, "-2", ""},
        {"\xff\xfe garbage\n[[[\n=\n" + good_fields, 0, "-2.5", "3"},
        {QByteArray("[Body_Part]\nm_n_select=\x00\x01\n", 26) + good_fields, 0, "-2.5", "3"},
    };
    for (const Case& c : cases) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(c.body);
        // Closing flushes the buffer, so start finds the whole body on disk.
        f.close();
        start();
        // Failure messages show only the first 60 bytes, as one body holds 200000 digits.
        ASSERT_TRUE(processor()) << c.body.left(60).constData();
        EXPECT_EQ(panel()->processor_combo()->currentIndex(), c.processor) << c.body.left(60).constData();
        // The fields checked next belong to FunctionW, so a run that started with another
        // processor has to switch to it first.
        if (c.processor != 0) choose_processor(0);
        EXPECT_EQ(edit("x_from")->text(), c.x_from) << c.body.left(60).constData();
        EXPECT_EQ(edit("x_to")->text(), c.x_to) << c.body.left(60).constData();
        app()->close_main_frame();
    }
    start();
}

// The profile is read and written only as a regular file (or a link to one): a FIFO must
// not hang the start, a device or folder must not be replaced, and each refusal is said in
// the status line while the defaults stand.
TEST_F(Shell, AProfileThatIsNoRegularFileIsRefusedAndLeftAsItIs) {
    // Recorded before the first case, so each refused profile can be compared with the true
    // defaults.
    const QString fallback = edit("x_from")->text();  // with no profile file
    app()->close_main_frame();
    const QString file = Profile::file_path();
    // Makes sure that the path tampered with below is the one QSettings uses as well.
    ASSERT_EQ(file, QSettings("Lumenfold", "Lumenfold").fileName());
    // The POSIX calls need the name in the file system's encoding. The array is kept in a variable
    // because the lambdas use its data pointer later.
    const QByteArray name = QFile::encodeName(file);
    struct Case {
        const char* what;
        std::function<void()> make;
        const char* says;
        // Gets the lstat result of the path itself, so the two link cases check for a link and not
        // for its target.
        std::function<bool(const struct stat&)> still;
    };
    const Case cases[] = {
        {"fifo", [&] { ::mkfifo(name.constData(), 0600); }, "(it is a FIFO)",
         [](const struct stat& st) { return S_ISFIFO(st.st_mode); }},
        {"folder", [&] { QDir().mkpath(file); }, "(it is a folder)",
         [](const struct stat& st) { return S_ISDIR(st.st_mode); }},
        {"link to a device", [&] { ::symlink("/dev/null", name.constData()); }, "(it is a device)",
         [](const struct stat& st) { return S_ISLNK(st.st_mode); }},
        {"dangling link", [&] { ::symlink("/nonexistent/lumenfold.conf", name.constData()); },
         "(it is a symbolic link to nothing)", [](const struct stat& st) { return S_ISLNK(st.st_mode); }},
    };
    for (const Case& c : cases) {
        // This unlinks a FIFO or a link without touching the link's target, but it cannot remove a
        // folder; the next line does that.
        QFile::remove(file);
        QDir(file).removeRecursively();
        c.make();
        start();
        EXPECT_TRUE(frame()->statusBar()->currentMessage().contains(file + " is not used " + c.says))
            << c.what << ": " << frame()->statusBar()->currentMessage().toStdString();
        EXPECT_EQ(edit("x_from")->text(), fallback) << c.what;
        // The typed value has to survive a switch away and back although the file is refused, so
        // it can't depend on the profile being written.
        type(edit("x_from"), "7");
        choose_processor(1);  // the panel stores its fields
        choose_processor(0);
        EXPECT_EQ(edit("x_from")->text(), "7") << c.what << ": the run keeps its own settings";
        app()->close_main_frame();
        struct stat st {};
        // lstat and not stat: stat would follow the links, reporting the device in one case and
        // failing on the dangling link in the other.
        ASSERT_EQ(::lstat(name.constData(), &st), 0) << c.what;
        EXPECT_TRUE(c.still(st)) << c.what << " was replaced";
    }
    struct stat dev {};
    // Here stat is right: the device behind the link must still be a character device after a run
    // that stored its settings.
    ASSERT_EQ(::stat("/dev/null", &dev), 0);
    EXPECT_TRUE(S_ISCHR(dev.st_mode));
    QFile::remove(file);
    QDir(file).removeRecursively();

    // A link to a regular file is followed: the file is read and replaced, the link stays.
    const QString real = QFileInfo(file).absolutePath() + "/real.conf";
    {
        // The inner block closes the file at its end, so the text is on disk before the
        // application starts.
        QFile f(real);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[Function2D]\nx_from=-4\n");
    }
    ASSERT_EQ(::symlink(QFile::encodeName(real).constData(), name.constData()), 0);
    start();
    EXPECT_EQ(edit("x_from")->text(), "-4");
    type(edit("x_from"), "5");
    app()->close_main_frame();
    EXPECT_TRUE(QFileInfo(file).isSymLink());
    // Reads the target directly, not through the link, to show that the new value reached the real
    // file.
    EXPECT_EQ(QSettings(real, QSettings::IniFormat).value("Function2D/x_from").toString(), "5");
    // Removes the link and its target, so the final start finds no profile and later tests see
    // defaults.
    QFile::remove(file);
    QFile::remove(real);
    start();
}

// A profile that cannot be saved (its folder is a file) is said once in the status line,
// however many values the run stores.
TEST_F(Shell, AFailedProfileSaveIsSaidOncePerRun) {
    app()->close_main_frame();
    const QString folder = QFileInfo(Profile::file_path()).absolutePath();
    // A plain file then takes the folder's path, so the profile can be neither opened nor created
    // beneath it.
    QDir(folder).removeRecursively();
    {
        QFile f(folder);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    start();
    int said = 0;
    // Connected after start, as the status bar belongs to the new window. The lambda refers to the
    // local counter, so the frame is closed before the test returns.
    QObject::connect(frame()->statusBar(), &QStatusBar::messageChanged, [&](const QString& m) {
        if (m.contains("cannot be saved")) ++said;
    });
    // Each switch makes a panel store its fields, which gives six occasions to report the failure;
    // one message is expected.
    for (int k = 0; k < 3; ++k) {
        choose_processor(1);
        choose_processor(0);
    }
    EXPECT_EQ(said, 1);
    EXPECT_TRUE(frame()->statusBar()->currentMessage().contains(Profile::file_path() + " cannot be saved"))
        << frame()->statusBar()->currentMessage().toStdString();
    app()->close_main_frame();
    // Clears the blocking file so that the folder can be created again for later runs.
    QFile::remove(folder);
    start();
}

TEST_F(Shell, ShowSelectedSignalReplacesTheDisplayAndIgnoresBadIndices) {
    auto* a = new Ftn1D();
    a->reset(Mesh1D(5, 0.f, 1.f, 0));
    a->name = "a";
    auto* b = new Ftn1D();
    b->reset(Mesh1D(5, 0.f, 1.f, 0));
    b->name = "b";
    frame()->add_signal(a);
    frame()->add_signal(b);
    // Adding a signal selects its line, so after two additions the index is 1.
    EXPECT_EQ(frame()->current_selection(), 1);
    EXPECT_EQ(signal_heads(), QStringList({"Ftn1D  :  a", "Ftn1D  :  b"}));
    // Clicks on the empty part of the list, or a control-click on the selected line,
    // keep the line selected.
    QListWidget* list = panel()->signal_list();
    QWidget* area = list->viewport();
    // visualItemRect is in viewport coordinates, which is why the clicks go to the viewport and
    // not to the list widget.
    QPoint line_b = list->visualItemRect(list->item(1)).center();
    QTest::mouseClick(area, Qt::LeftButton, Qt::ControlModifier, line_b);
    EXPECT_EQ(frame()->current_selection(), 1);
    QTest::mouseClick(area, Qt::LeftButton, Qt::NoModifier, QPoint(area->width() / 2, area->height() - 5));
    EXPECT_EQ(frame()->current_selection(), 1);
    QTest::mouseClick(area, Qt::LeftButton, Qt::NoModifier, list->visualItemRect(list->item(0)).center());
    EXPECT_EQ(frame()->current_selection(), 0);
    QTest::mouseClick(area, Qt::LeftButton, Qt::NoModifier, line_b);
    EXPECT_EQ(frame()->current_selection(), 1);
    // Pressed twice on purpose: if showing added to the display instead of replacing it, the count
    // would be 2.
    press(panel()->view_button());
    press(panel()->view_button());
    ASSERT_EQ(view()->ShownCount(), 1);
    EXPECT_EQ(view()->ShownAt(0), b);
    // An index with no signal still returns the view, and b stays on display.
    EXPECT_EQ(frame()->show_selected_signal(5), view());
    EXPECT_EQ(frame()->show_selected_signal(-1), view());
    EXPECT_EQ(view()->ShownAt(0), b);
    EXPECT_EQ(frame()->signal_at(0), a);
    EXPECT_EQ(frame()->signal_at(2), nullptr);
    EXPECT_STREQ(frame()->signal_name_at(0).c_str(), "a");
}

TEST_F(Shell, AboutBoxShowsTheIconAndClosesWithOk) {
    bool seen = false;
    // The menu command blocks while the modal box is open, so the click is scheduled beforehand
    // and runs inside the box's own event loop.
    QTimer::singleShot(100, [&] {
        auto* box = qobject_cast<AboutBox*>(QApplication::activeModalWidget());
        // A failed assertion leaves only this lambda, not the test. The flag is set after it, so
        // the check at the end also catches a box that never came up.
        ASSERT_TRUE(box);
        seen = true;
        EXPECT_EQ(box->windowTitle(), "Lumenfold");
        auto* icon = box->findChild<QLabel*>("about_icon");
        ASSERT_TRUE(icon);
        EXPECT_FALSE(icon->pixmap().isNull());
        QTest::mouseClick(box->findChild<QPushButton*>("ok"), Qt::LeftButton);
    });
    menu(ID_APP_ABOUT);
    EXPECT_TRUE(seen);
}

TEST_F(Shell, ExitClosesTheWindowAndStoresTheProfile) {
    // The value 2 differs from the default 0, and a missing key would also read as 0, so finding 2
    // later proves that it was stored.
    choose_processor(2);
    menu(ID_APP_EXIT);
    QTest::qWait(10);
    EXPECT_FALSE(frame()->isVisible());
    app()->close_main_frame();
    EXPECT_EQ(QSettings("Lumenfold", "Lumenfold").value("Body_Part/m_n_select").toInt(), 2);
    start();
}

}  // namespace
}  // namespace lumenfold::testing
