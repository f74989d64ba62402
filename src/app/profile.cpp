#include "app/profile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSettings>
#include <QStandardPaths>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include <sys/stat.h>

namespace lumenfold {

namespace {

QString path(const QString& section, const QString& key) { return section + QLatin1Char('/') + key; }

// What the profile file is at the moment: usable (a regular file, a symlink to one, or
// absent) at `file`, or refused with the reason.
struct FileState {
    QString file;    // where settings are read and written (a symlink's regular file)
    QString reason;  // empty when usable
};

FileState inspect(const QString& where) {
    FileState s{where, {}};
    const QByteArray name = QFile::encodeName(where);
    struct stat st {};
    if (::lstat(name.constData(), &st) != 0) {
        // Absent (or its folder is not one): the first save makes it, or says why it cannot.
        if (errno != ENOENT && errno != ENOTDIR) s.reason = QString::fromLocal8Bit(std::strerror(errno));
        return s;
    }
    if (S_ISLNK(st.st_mode)) {
        if (::stat(name.constData(), &st) != 0) {
            s.reason = QStringLiteral("it is a symbolic link to nothing");
            return s;
        }
        if (S_ISREG(st.st_mode)) {
            s.file = QFileInfo(where).canonicalFilePath();
            return s;
        }
    }
    if (S_ISREG(st.st_mode)) return s;
    if (S_ISDIR(st.st_mode)) s.reason = QStringLiteral("it is a folder");
    else if (S_ISFIFO(st.st_mode)) s.reason = QStringLiteral("it is a FIFO");
    else if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) s.reason = QStringLiteral("it is a device");
    else s.reason = QStringLiteral("it is not a regular file");
    return s;
}

// Once per run: the first refusal or failed save is said, later ones are not.
struct Reports {
    std::function<void(const QString&)> sink;
    QString pending;
    QString refusal_said;  // the last refusal said; a new reason is said again
    bool save_failure_said = false;
    // Settings of a run whose profile file is refused: kept for the run, never written.
    QHash<QString, QVariant> memory;
    bool refused = false;
};
Reports& reports() {
    static Reports r;
    return r;
}

void say(const QString& message) {
    Reports& r = reports();
    std::fprintf(stderr, "lumenfold: %s\n", message.toLocal8Bit().constData());
    if (r.sink) r.sink(message);
    else r.pending = message;
}

// The settings file of this run, checked every time it is opened: a FIFO there would
// block the open, and a device or folder must never be replaced by a text file.
class Store {
public:
    Store() {
        const FileState s = inspect(Profile::file_path());
        Reports& r = reports();
        r.refused = !s.reason.isEmpty();
        if (!r.refused) r.refusal_said.clear();
        if (r.refused) {
            if (r.refusal_said != s.reason) {
                r.refusal_said = s.reason;
                r.memory.clear();  // a new refusal starts from the defaults
                say(QStringLiteral("the profile %1 is not used (%2): the defaults stand and nothing is saved")
                        .arg(Profile::file_path(), s.reason));
            }
            return;
        }
        settings_.emplace(s.file, QSettings::IniFormat);
    }
    QVariant value(const QString& key) const {
        if (!settings_) return reports().memory.value(key);
        return settings_->value(key);
    }
    void set(const QString& key, const QVariant& v) {
        if (!settings_) {
            reports().memory.insert(key, v);
            return;
        }
        settings_->setValue(key, v);
        settings_->sync();
        if (settings_->status() != QSettings::NoError && !reports().save_failure_said) {
            reports().save_failure_said = true;
            say(QStringLiteral("the profile %1 cannot be saved: the settings of this run are lost at exit")
                    .arg(Profile::file_path()));
        }
    }

private:
    std::optional<QSettings> settings_;
};

}  // namespace

QString Profile::file_path() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/Lumenfold/Lumenfold.conf");
}

void Profile::set_reporter(std::function<void(const QString&)> report) {
    Reports& r = reports();
    r.sink = std::move(report);
    if (r.sink && !r.pending.isEmpty()) {
        r.sink(r.pending);
        r.pending.clear();
    }
}

int Profile::get_int(const QString& section, const QString& key, int fallback) {
    Store settings;
    QVariant v = settings.value(path(section, key));
    bool ok = false;
    int n = v.toInt(&ok);
    return ok ? n : fallback;
}

void Profile::write_int(const QString& section, const QString& key, int value) {
    Store settings;
    settings.set(path(section, key), value);
}

int Profile::get_int(const QString& section, const QString& key, int fallback, int min, int max) {
    int n = get_int(section, key, fallback);
    return n < min || n > max ? fallback : n;
}

QString Profile::get_string(const QString& section, const QString& key, const QString& fallback) {
    Store settings;
    QVariant v = settings.value(path(section, key));
    // A value the file holds as a list (an unquoted comma) or any other non-text type, and
    // an over-long text, are not a field's text: the default stands in for them.
    if (!v.isValid() || v.typeId() != QMetaType::QString) return fallback;
    QString text = v.toString();
    return text.size() > kLongestText ? fallback : text;
}

void Profile::write_string(const QString& section, const QString& key, const QString& value) {
    Store settings;
    settings.set(path(section, key), value);
}

}  // namespace lumenfold
