// The library calls of a download and a flash erase.
#include "core/DownloadKind.h"

namespace {

int32_t OnProgress(ProgressInfo *info)
{
    // The view arrives as the callback's context. A null record, or one without a context, is
    // skipped, and 0 is returned for every record.
    if (info && info->context)
        static_cast<DownloadView *>(info->context)->ShowProgress(DescribeProgress(*info));
    return 0;
}

} // namespace

int32_t RunDownload(KocHandle handle, const QByteArray &fileName, int32_t xmlTarget, DownloadView &view)
{
    // Any target other than kBinaryDownload takes the XML call. Both calls report through the same
    // callback and view.
    const int32_t raw = xmlTarget != kBinaryDownload
        ? koc_DownloadXml(handle, &OnProgress, &view, fileName.constData(), xmlTarget)
        : koc_DownloadBinary(handle, &OnProgress, &view, fileName.constData());
    return DownloadResultCode(raw);
}

KocResult RunClearUserFlash(KocHandle handle, DownloadView &view)
{
    // The erase's result is passed on as the library returns it, without DownloadResultCode.
    return koc_ClearUserFlash(handle, &OnProgress, &view);
}
