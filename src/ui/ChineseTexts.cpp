/*
 * Makes Chinese the default locale, then installs Qt's own translation if it loads.
 */
#include "ui/ChineseTexts.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

bool UseChineseTexts(QCoreApplication& app)
{
    const QLocale chinese(QLocale::Chinese, QLocale::China);
    // Stays in force even when the load below fails.
    QLocale::setDefault(chinese);
    // Parented to app because installTranslator takes no ownership.
    auto* translator = new QTranslator(&app);
    if (!translator->load(chinese, QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}
