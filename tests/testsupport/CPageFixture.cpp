/*
 * Builds a throw-away installation and the controller's main window for tests of single pages.
 * setUp must succeed before the accessors are used. tearDown, which the destructor also runs,
 * releases the controller before dropping the environment.
 */
#include "CPageFixture.h"

#include "CController.h"
#include "CGuiFrontEnd.h"
#include "CLocalModel.h"
#include "CTestEnv.h"

#include <QStandardPaths>

CPageFixture::CPageFixture() = default;

CPageFixture::~CPageFixture()
{
    tearDown();
}

bool CPageFixture::setUp(const QString& language)
{
    // Standard paths are switched to test locations before the environment is made.
    QStandardPaths::setTestModeEnabled(true);
    m_env = std::make_unique<CTestEnv>();
    if (!m_env->isValid())
        return false;
    // Written before any language is loaded, so useEmptyLanguage can always find Empty.xml.
    CTestEnv::writeFile(CController::getPath(PATH_LANGUAGES) + "/Empty.xml", "<language/>");
    m_controller = CController::instance();
    if (!language.isEmpty())
        m_controller->localModel()->loadLanguage(language);
    // The front end is attached before the window is created, and setUp succeeds only if a main
    // view results.
    CGuiFrontEnd::attach(m_controller);
    m_controller->createMainWindow();
    return mainView() != nullptr;
}

void CPageFixture::tearDown()
{
    // The controller and its window go first because they may still use files in the installation
    // that is dropped next.
    if (m_controller)
        CController::release();
    m_controller = nullptr;
    m_env.reset();
}

CMainView* CPageFixture::mainView() const
{
    return m_controller ? m_controller->mainView() : nullptr;
}

void CPageFixture::useEmptyLanguage() const
{
    m_controller->localModel()->loadLanguage(QStringLiteral("Empty"));
}
