/*
 * Checks the built resources. The manifest file must have exact bytes, and both the compiled-in
 * resource and the program executable must carry it. The icon resource must hold six square sizes
 * with alpha, and the read-me must be copied beside the program. contentOf gives an empty array
 * when a file won't open, so a missing file fails a comparison rather than stopping the test.
 */
#include <QFile>
#include <QImage>
#include <QTest>

namespace {

// The manifest as the executable must carry it, element by element.
QByteArray expectedManifest()
{
    return QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
                      "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">"
                      "<assemblyIdentity version=\"1.0.0.0\" processorArchitecture=\"X86\""
                      " name=\"CompanyName.ProductName.YourApp\" type=\"win32\" />"
                      "<description>Your application description here.</description>"
                      "<dependency><dependentAssembly>"
                      "<assemblyIdentity type=\"win32\" name=\"Microsoft.Windows.Common-Controls\""
                      " version=\"6.0.0.0\" processorArchitecture=\"X86\""
                      " publicKeyToken=\"6595b64144ccf1df\" language=\"*\" />"
                      "</dependentAssembly></dependency>"
                      "</assembly>");
}

QByteArray contentOf(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

} // namespace

class TestResources : public QObject {
    Q_OBJECT

private slots:
    void manifestFileHasTheExactBytes();
    void programCarriesTheManifest_data();
    void programCarriesTheManifest();
    void iconsHaveTheirSizes();
    void readMeSitsBesideTheProgram();
};

void TestResources::manifestFileHasTheExactBytes()
{
    const QByteArray file = contentOf(QStringLiteral(QUENLOW_MANIFEST_FILE));
    // The size is compared first, so a length mismatch is reported as two numbers before the byte
    // comparison.
    QCOMPARE(file.size(), 549);
    QCOMPARE(file, expectedManifest());
}

void TestResources::programCarriesTheManifest_data()
{
    QTest::addColumn<QString>("where");
    QTest::newRow("resource of a program linking the component") << ":/quenlow.manifest";
    QTest::newRow("quenlow executable, verbatim") << QUENLOW_PROGRAM_FILE;
}

void TestResources::programCarriesTheManifest()
{
    QFETCH(QString, where);
    const QByteArray content = contentOf(where);
    QVERIFY2(!content.isEmpty(), qPrintable(where));
    // The resource must be the manifest alone; the executable holds much else, so there it need
    // only contain the bytes.
    if (where.startsWith(':'))
        QCOMPARE(content, expectedManifest());
    else
        QVERIFY(content.contains(expectedManifest()));
}

void TestResources::iconsHaveTheirSizes()
{
    for (int size : {16, 32, 48, 64, 128, 256}) {
        // Both %1 take the same number, giving paths such as :/icons/16x16/quenlow.png.
        const QImage icon(QStringLiteral(":/icons/%1x%1/quenlow.png").arg(size));
        QCOMPARE(icon.size(), QSize(size, size));
        QVERIFY(icon.hasAlphaChannel());
    }
}

void TestResources::readMeSitsBesideTheProgram()
{
    const QString program = QStringLiteral(QUENLOW_PROGRAM_FILE);
    // The program's directory is its path up to the last slash.
    const QByteArray beside = contentOf(program.left(program.lastIndexOf('/')) + "/quenlow.txt");
    QVERIFY(!beside.isEmpty());
    QCOMPARE(beside, contentOf(QStringLiteral(QUENLOW_README_FILE)));
}

QTEST_GUILESS_MAIN(TestResources)
#include "tst_resources.moc"
