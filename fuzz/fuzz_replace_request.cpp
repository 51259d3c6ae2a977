// The updater service's handling of the text of a replace request: old path, "|", new path, "|", the
// requester's peer key. The request is split, checked against the product folders and answered to the
// peer it names. The product folders do not exist here, so no request can touch a file.
#include "fuzz/fuzz_support.h"
#include "updater_service/file_replacement.h"
#include "updater_service/peer_key.h"
#include "updater_service/replace_paths.h"
#include "updater_service/rich_tcp_server.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace {

// A product folder that exists, with a link out of it, for the path check alone: the link must count for
// nothing, since the old path is taken as text.
QString productFolder()
{
    static const QString folder = [] {
        const QString root = fuzz::privateFolder();
        const QString products = root + QStringLiteral("/products/app");
        QDir().mkpath(products);
        QDir().mkpath(root + QStringLiteral("/outside"));
        QFile::link(root + QStringLiteral("/outside"), products + QStringLiteral("/out"));
        return products;
    }();
    return folder;
}

struct Service
{
    Service()
        : server(QString()),
          replacement(
              server, [](int, const QString&) {}, fuzz::privateFolder() + QStringLiteral("/missing/"),
              fuzz::privateFolder() + QStringLiteral("/missing/state"),
              TReplaceOptions{1,
                              std::chrono::milliseconds(0),
                              std::chrono::milliseconds(0),
                              std::chrono::milliseconds(0),
                              {}})
    {
        fuzz::isolateProductFolders();
    }

    TRichTCPServer server; // not listening: the answer reaches nobody
    TFileReplacement replacement;
};

Service& service()
{
    static Service idle;
    return idle;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString request = fuzz::utf8Text(data, size);
    Service& idle = service();
    if (idle.replacement.BeginRequest())
        idle.replacement.DoReplace(request);
    fuzz::require(!QFileInfo::exists(fuzz::privateFolder() + QStringLiteral("/missing")),
                  "a replace request outside the product folders touches no file");

    const QString lastField = request.section(u'|', -1);
    HostTextNamesPeer(request, lastField);
    fuzz::require(lastField.isEmpty() || HostTextNamesPeer(lastField, lastField), "a peer key names itself");

    // "{APP}" stands for the product folder, whose name differs from run to run.
    const QString oldPath = request.section(u'|', 0, 0).replace(QStringLiteral("{APP}"), productFolder());
    const std::optional<QString> normalised = NormalisedPath(oldPath);
    if (normalised &&
        FolderHolding(*normalised, {{QStringLiteral("{APP}"), productFolder(), productFolder()}})) {
        const QStringList names = normalised->split(u'/');
        fuzz::require(normalised->startsWith(productFolder() + u'/') &&
                          !names.contains(QStringLiteral("..")) && !names.contains(QStringLiteral(".")),
                      "a replaceable program lies in a product folder, as text");
    }
    return 0;
}
