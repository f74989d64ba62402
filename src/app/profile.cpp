#include "app/profile.h"

#include <QSettings>

namespace lumenfold {

namespace {
// The organisation and application names decide where QSettings keeps the file.
struct Store : QSettings {
    Store() : QSettings(QStringLiteral("Lumenfold"), QStringLiteral("Lumenfold")) {}
};
QString path(const QString& section, const QString& key) { return section + QLatin1Char('/') + key; }
}  // namespace

int Profile::get_int(const QString& section, const QString& key, int fallback) {
    Store settings;
    QVariant v = settings.value(path(section, key));
    bool ok = false;
    int n = v.toInt(&ok);
    return ok ? n : fallback;
}

void Profile::write_int(const QString& section, const QString& key, int value) {
    Store settings;
    settings.setValue(path(section, key), value);
}

QString Profile::get_string(const QString& section, const QString& key, const QString& fallback) {
    Store settings;
    return settings.value(path(section, key), fallback).toString();
}

void Profile::write_string(const QString& section, const QString& key, const QString& value) {
    Store settings;
    settings.setValue(path(section, key), value);
}

}  // namespace lumenfold
