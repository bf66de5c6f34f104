// The panel's search for Wi-Fi boards on the local networks and its relay of
// raw board data.

#include "kivrelevkviewerwidget.h"

#include "ui_kivrelevkviewerwidget.h"

#include "board/kivrelevk.h"
#include "kivrelevkviewerserver.h"
#include "portscanner.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

using namespace libkivrelqt5;

namespace {

constexpr int defaultHttpPort = 80;

} // namespace

// Resets the counters and the address list, then sends the scanners over each network prefix.
// Scanner i starts at host i * hostsPerScanner + 1, so scanner 0 starts at host 1 and scanner 1 at
// hostsPerScanner + 1. scansPending counts each scheduled run, and portScanComplete lowers it.
void KivRelEvkViewerWidget::startHostScan() {
    const portscanner::Settings& settings = portscanner::settings();
    scansCompleted = 0;
    boardsFound = 0;
    ui->comboBox_ipaddr_hostname->clear();

    // Clamps the setting to 1..number of scanners. A scannerCount of 0 gives 1, and 10 with four
    // scanners gives 4.
    const int count = qBound(1, settings.scannerCount, int(scanners.size()));
    // The prefix source is an optional callable; without it there are no prefixes and no runs.
    QStringList prefixes = settings.networkPrefixes ? settings.networkPrefixes() : QStringList();
    // A repeated prefix would scan the same hosts twice and count its runs twice in scansPending.
    prefixes.removeDuplicates();
    for (const QString& prefix : qAsConst(prefixes)) {
        for (int i = 0; i < count; ++i) {
            scanners[size_t(i)]->setPrefix(prefix);
            scanners[size_t(i)]->setStartHost(i * hostsPerScanner + 1);
        }
        // One millisecond apart, so that the scanners do not all start their
        // first connection at the same instant.
        for (int i = 0; i < count; ++i)
            scanners[size_t(i)]->scheduleScan(i);
        scansPending += count;
    }
    // Without a network to search, the search is over at once.
    finishHostScanIfDone();
}

bool KivRelEvkViewerWidget::hasFoundBoards() const {
    return scansPending == 0 && probesPending == 0 && boardsFound != 0;
}

void KivRelEvkViewerWidget::portScanComplete() {
    // scansPending never drops below zero, even if more completions arrive than were counted.
    ++scansCompleted;
    if (scansPending > 0)
        --scansPending;
    finishHostScanIfDone();
}

// Runs after every scan run and every probe, and acts only once both counters are zero.
void KivRelEvkViewerWidget::finishHostScanIfDone() {
    if (scansPending != 0 || probesPending != 0)
        return;
    // A board connected meanwhile through the serial group keeps its
    // "Disconnect".
    if (evk->state() != DISCONNECTED)
        return;
    // With resolving on, the button label depends on whether a board answered, and the first found
    // address is selected.
    if (ui->checkBox_resolve->isChecked()) {
        if (boardsFound != 0) {
            ui->pushButton_Connect->setText(QStringLiteral("Connect"));
            ui->comboBox_ipaddr_hostname->setCurrentIndex(0);
        } else {
            ui->pushButton_Connect->setText(QStringLiteral("Find"));
        }
    }
    ui->pushButton_Connect->setEnabled(true);
}

// Probes one host with a GET of /info. A single access manager is created on first use and serves
// every probe; it uses no proxy, so local addresses are reached directly. Each probe raises
// probesPending, and its finished handler lowers it again.
void KivRelEvkViewerWidget::uppdateIpList(QString ip) {
    const portscanner::Settings& settings = portscanner::settings();
    if (!infoManager) {
        infoManager = new QNetworkAccessManager(this);
        infoManager->setProxy(QNetworkProxy::NoProxy);
    }
    QUrl url(QStringLiteral("http://%1/info").arg(ip), QUrl::TolerantMode);
    if (settings.httpPort != defaultHttpPort)
        url.setPort(settings.httpPort);
    QNetworkRequest request(url);
    // A stalled transfer ends with an error, so probesPending still reaches zero.
    request.setTransferTimeout(settings.transferTimeoutMs);
    QNetworkReply* reply = infoManager->get(request);
    ++probesPending;

    // The reply is a small JSON document: a host that sends more is no board.
    const qint64 maxBytes = settings.maxInfoBytes;
    // An unknown total is reported as -1 and does not trigger this. With maxInfoBytes at 4096, an
    // announced total of 5000 aborts at the first progress signal.
    connect(reply, &QNetworkReply::downloadProgress, reply,
            [reply, maxBytes](qint64 received, qint64 total) {
                if (received > maxBytes || total > maxBytes)
                    reply->abort();
            });
    // finished is emitted on success, error and abort alike, so the counter always goes back down.
    // deleteLater still lets the reply be read here.
    connect(reply, &QNetworkReply::finished, this, [this, reply, ip, maxBytes] {
        reply->deleteLater();
        if (reply->error() == QNetworkReply::NoError) {
            // Reading one byte past the limit tells an oversize body from one that fits. With
            // maxBytes 4096, a 4097-byte read is dropped instead of being cut short.
            const QByteArray body = reply->read(maxBytes + 1);
            if (body.size() <= maxBytes)
                receiveInfoReply(body, ip);
        }
        if (probesPending > 0)
            --probesPending;
        finishHostScanIfDone();
    });
}

// Accepts only a JSON object whose wifi_config_mcu member is an object holding a non-empty string
// hostname. It lists the IP, not the hostname, and boardsFound counts only new entries.
void KivRelEvkViewerWidget::receiveInfoReply(const QByteArray& body, const QString& ip) {
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return;
    const QJsonValue config = document.object().value(QLatin1String("wifi_config_mcu"));
    if (!config.isObject())
        return;
    const QJsonValue hostname = config.toObject().value(QLatin1String("hostname"));
    if (!hostname.isString() || hostname.toString().isEmpty())
        return;
    // Two searches, or two networks with one board, would list it twice.
    const QString item = QStringLiteral("%1").arg(ip);
    if (ui->comboBox_ipaddr_hostname->findText(item) >= 0)
        return;
    ui->comboBox_ipaddr_hostname->addItem(item);
    ++boardsFound;
}

// Forwards raw board data to relay clients only while the board is capturing and at least one
// client is connected.
void KivRelEvkViewerWidget::receiveNewDataPackage(QByteArray data) {
    if (!relayServer)
        return;
    const KivRelEvkState state = evk->state();
    if ((state == GETTING_SINGLE || state == GETTING_CONTINUOUS) && relayServer->clientCount() > 0)
        relayServer->sendMessage(data);
}
