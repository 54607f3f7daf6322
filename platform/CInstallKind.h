#pragma once

#include <QString>

// How this installation is kept up to date, from the application folder's
// configs/install.ini. A package-managed installation ("[Install] updates=package-manager",
// written by the Debian package) leaves application updates to the package manager: the
// package database owns the folder, and a swap behind its back would leave it lying.
class CInstallKind
{
public:
    // A larger file is no file this program installs.
    static constexpr qint64 MaxBytes = 4096;

    // Reads the file once, without following a link; anything but a small regular file is
    // taken as absent, with the reason in problem().
    static CInstallKind read(const QString& path);

    bool packageManaged() const { return m_packageManaged; }
    // Why a file at the path was not taken; empty when there is none or it was read.
    QString problem() const { return m_problem; }

private:
    bool m_packageManaged = false;
    QString m_problem;
};
