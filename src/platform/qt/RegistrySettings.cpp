/*
 * Keeps string and path settings in a QSettings store opened under the application's organisation
 * and application names. Open creates the store only once, and Close syncs it and drops it. Every
 * read and write returns false while the store is closed. Paths travel through QString as UTF-8
 * bytes. The yes/no helpers turn boolean settings into text and back.
 */
#include "RegistrySettings.h"

#include <QCoreApplication>
#include <QSettings>
#include <QString>
#include <QVariant>

namespace {

QString ToQString(std::u16string_view s)
{
    // Passes an explicit length, so the view need not end in a null character.
    return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size()));
}

// Host paths are native byte strings; Qt reads them as UTF-8 (bytes that are
// not UTF-8 become U+FFFD) and writes them back as UTF-8.
QString PathToQString(const std::filesystem::path& p)
{
    return QString::fromUtf8(p.native().data(), static_cast<qsizetype>(p.native().size()));
}

std::filesystem::path QStringToPath(const QString& s)
{
    // The bytes from toUtf8 become the native path. A path whose original bytes were not UTF-8
    // comes back with the encoded U+FFFD in their place, not the original bytes.
    return std::filesystem::path(s.toUtf8().toStdString());
}

} // namespace

CRegistrySettings::CRegistrySettings()
{
    // Built only for KeyPath(). The QSettings object itself is made from the two names directly,
    // e.g. "Software\<organisation>\<application>".
    const QString key = QStringLiteral("Software\\") + QCoreApplication::organizationName() + QLatin1Char('\\')
        + QCoreApplication::applicationName();
    m_keyPath = key.toStdU16String();
}

CRegistrySettings::~CRegistrySettings() = default;

void CRegistrySettings::Open()
{
    // A second Open keeps the store that already exists.
    if (!m_store)
        m_store = std::make_unique<QSettings>(QCoreApplication::organizationName(), QCoreApplication::applicationName());
}

void CRegistrySettings::Close()
{
    if (m_store) {
        // Syncs before the reset, so pending values are written out before the object goes.
        m_store->sync();
        m_store.reset();
    }
}

bool CRegistrySettings::ReadString(std::u16string_view name, std::u16string& out)
{
    out.clear();
    if (!m_store)
        return false;
    const QVariant v = m_store->value(ToQString(name));
    // Only a stored QString is accepted. A missing value, or a value of another type, leaves out
    // empty and returns false.
    if (!v.isValid() || v.typeId() != QMetaType::QString)
        return false;
    out = v.toString().toStdU16String();
    return true;
}

bool CRegistrySettings::ReadPath(std::u16string_view name, std::filesystem::path& out)
{
    out.clear();
    if (!m_store)
        return false;
    const QVariant v = m_store->value(ToQString(name));
    if (!v.isValid() || v.typeId() != QMetaType::QString)
        return false;
    out = QStringToPath(v.toString());
    return true;
}

bool CRegistrySettings::WriteString(std::u16string_view name, std::u16string_view value)
{
    // A store that reports itself not writable is not given the value, and the call returns false.
    if (!m_store || !m_store->isWritable())
        return false;
    m_store->setValue(ToQString(name), ToQString(value));
    return true;
}

bool CRegistrySettings::WritePath(std::u16string_view name, const std::filesystem::path& value)
{
    if (!m_store || !m_store->isWritable())
        return false;
    m_store->setValue(ToQString(name), PathToQString(value));
    return true;
}

bool YesNoToBool(std::u16string_view text)
{
    // "1" is true. Any other text must be exactly three letters matching y, e, s, so "YeS" is
    // true, while "0", "No", "true" and "yes " are false.
    if (text == u"1")
        return true;
    if (text.size() != 3)
        return false;
    // Folds only the ASCII letters A–Z; every other character is compared as it is.
    auto lower = [](char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c - u'A' + u'a') : c; };
    return lower(text[0]) == u'y' && lower(text[1]) == u'e' && lower(text[2]) == u's';
}

std::u16string BoolToYesNo(bool value)
{
    return value ? u"Yes" : u"No";
}
