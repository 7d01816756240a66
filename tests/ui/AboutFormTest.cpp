/*
 * Checks the about dialog: its texts under four kind values, the picture named in the installation
 * settings, and the ways it can be closed. Each test builds its own TAboutForm from the settings
 * that Branding returns and finds the widgets by object name. The text test runs once for each row
 * of its data function, while the other two use the door-lock kind directly.
 */
#include "config/InstallSettings.h"
#include "window/AboutForm.h"
#include "support/TempDir.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

class AboutFormTest : public QObject {
    Q_OBJECT

    static InstallSettings Branding()
    {
        InstallSettings s;
        s.Copyright = "Copyright (C) 2026 Maker";
        s.Company = "Maker Ltd";
        return s;
    }
    static QString Label(QWidget& form, const char* name) { return form.findChild<QLabel*>(name)->text(); }

private slots:
    void kindTexts_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("title");
        QTest::newRow("door lock") << 1 << "关于 TarvoQuilo门锁接口" << "TarvoQuilo门锁接口";
        QTest::newRow("police") << 2 << "关于 TarvoQuilo公安接口" << "TarvoQuilo公安接口";
        // Kinds 3 and 4 have no title of their own: the caption is the bare 关于... and lblAppTitle
        // stays empty.
        QTest::newRow("member card") << 3 << "关于..." << "";
        QTest::newRow("hand tag") << 4 << "关于..." << "";
    }

    void kindTexts()
    {
        QFETCH(int, kind);
        QFETCH(QString, caption);
        QFETCH(QString, title);
        TAboutForm form(static_cast<InterfaceKind>(kind), Branding());
        QCOMPARE(form.windowTitle(), caption);
        QCOMPARE(Label(form, "lblAppTitle"), title);
        QCOMPARE(Label(form, "lblVersion"), QString("版本 1.0.0.0"));
        QCOMPARE(Label(form, "lblCopyright"), QString("Copyright (C) 2026 Maker"));
        QCOMPARE(Label(form, "lblCompany"), QString("Maker Ltd"));
        QVERIFY(!form.findChild<QPlainTextEdit*>("mmo")->isEnabled());
        QCOMPARE(form.findChild<QPushButton*>("btnOK")->text(), QString("确定(&O)"));
    }

    void showsTheInstallationPicture()
    {
        TempDir dir;
        QImage image(132, 238, QImage::Format_RGB32);
        image.fill(Qt::darkBlue);
        // The picture has to be on disk before the form is built, because the settings carry only
        // its path.
        QVERIFY(image.save(QString::fromStdString((dir / "product.jpg").string()), "JPG"));
        InstallSettings install = Branding();
        install.ProductPicture = dir / "product.jpg";
        TAboutForm form(InterfaceKind::Doorlock, install);
        QCOMPARE(form.findChild<QLabel*>("Image1")->pixmap().size(), QSize(132, 238));
    }

    void escapeDoesNotCloseButOkDoes()
    {
        TAboutForm form(InterfaceKind::Doorlock, Branding());
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // A QDialog normally rejects itself on Escape. This one has to ignore the key and stay
        // open until OK is clicked.
        QTest::keyClick(&form, Qt::Key_Escape);
        QVERIFY(form.isVisible());
        form.findChild<QPushButton*>("btnOK")->click();
        QVERIFY(!form.isVisible());
        QCOMPARE(form.result(), int(QDialog::Accepted));
    }
};

QTEST_MAIN(AboutFormTest)
#include "AboutFormTest.moc"
