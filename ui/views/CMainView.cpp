#include "CMainView.h"

// Placeholder until the pages land: every operation does nothing.
CMainView::CMainView(QObject* parent) : QObject(parent) {}
CMainView::~CMainView() = default;
void CMainView::updateTaskState(int, int, const AArray&) {}
void CMainView::setDeviceState(const AArray&, int) {}
void CMainView::setDeviceProgress(const AArray&, double) {}
void CMainView::setDeviceVersion(const AArray&, const QString&) {}
void CMainView::setLanguageList(const AArray&) {}
void CMainView::exchangeSettings(bool) {}
void CMainView::setAppState(int) {}
void CMainView::setAppProgress(double) {}
void CMainView::retranslate() {}
bool CMainView::hasNewFirmware() const { return false; }
bool CMainView::hasNewApp() const { return false; }
