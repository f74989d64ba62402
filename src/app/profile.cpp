#include "app/profile.h"

#include <QSettings>

namespace lumenfold {

namespace {
// The organisation and application names decide where QSettings keeps the file.
struct Store : QSettings {
    Store() : QSettings(QStringLiteral("Lumenfold"), QStringLiteral("Lumenfold")) {}
};
QString path(const QString& section, const QString& key) { return section + QLatin1Char('/') + key; }

// No field of the program holds more than this; a longer stored text is garbage.
constexpr qsizetype kLongestField = 65536;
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
    return text.size() > kLongestField ? fallback : text;
}

void Profile::write_string(const QString& section, const QString& key, const QString& value) {
    Store settings;
    settings.setValue(path(section, key), value);
}

}  // namespace lumenfold
