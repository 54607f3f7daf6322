#pragma once

#include <QObject>
#include <QString>

#include <memory>

class CController;
class CMainView;
class CTestEnv;

// The window's pages on their own: a throw-away installation, the controller and its main
// window, and a language file "Empty" without entries, in which every text shows its key.
class CPageFixture
{
public:
    CPageFixture();
    ~CPageFixture();

    // Makes the installation and the window; language: loaded before the window is made
    // (empty: the controller's own choice).
    bool setUp(const QString& language = QString());
    // Releases the controller with its window, then the installation.
    void tearDown();

    CTestEnv* env() const { return m_env.get(); }
    CController* controller() const { return m_controller; }
    CMainView* mainView() const;
    // Every text shows its key, which the test can name exactly.
    void useEmptyLanguage() const;

    template <typename T> static T* child(QObject* parent, const char* name)
    {
        return parent->findChild<T*>(QString::fromLatin1(name));
    }

private:
    std::unique_ptr<CTestEnv> m_env;
    CController* m_controller = nullptr;
};
