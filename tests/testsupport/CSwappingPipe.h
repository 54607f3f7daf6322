#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <thread>

// A named pipe in place of a file that hands its first reader one content and the next
// reader another: a writer that swaps the file between a check and a second open by name.
// reads() tells how often it was opened; a file read once, as checked, is opened once.
class CSwappingPipe
{
public:
    CSwappingPipe(const QString& path, const QByteArray& first, const QByteArray& second);
    ~CSwappingPipe();
    CSwappingPipe(const CSwappingPipe&) = delete;
    CSwappingPipe& operator=(const CSwappingPipe&) = delete;

    bool isValid() const { return m_valid; }
    // Opens so far; call before finish().
    int reads() const { return m_reads; }
    // Ends the writer and removes the pipe.
    void finish();

private:
    QByteArray m_path;
    QByteArray m_first;
    QByteArray m_second;
    bool m_valid = false;
    std::atomic<int> m_reads{0};
    std::atomic<bool> m_done{false};
    std::thread m_writer;
};
