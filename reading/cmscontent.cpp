/*
 * Parses bytes as an OpenSSL CMS structure, sorts them by content type and, for signed data,
 * copies out the embedded content, since the structure is freed on return.
 */
#include "reading/cmscontent.h"

#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/objects.h>

#include <limits>
#include <memory>

namespace {

struct CCmsFree {
    void operator()(CMS_ContentInfo *cms) const { CMS_ContentInfo_free(cms); }
};

} // namespace

CCmsContent ReadCmsContent(QByteArrayView der, const CReadingStop &stop)
{
    CCmsContent result;
    // The decoder takes its length as a long, 32 bits wide on Windows, where the cast below would
    // cut a larger size.
    if (der.isEmpty() || der.size() > std::numeric_limits<long>::max())
        return result;
    const auto *at = reinterpret_cast<const unsigned char *>(der.data());
    const std::unique_ptr<CMS_ContentInfo, CCmsFree> cms(
        d2i_CMS_ContentInfo(nullptr, &at, static_cast<long>(der.size())));
    // A refused input leaves its reasons on this thread's error queue.
    ERR_clear_error();
    if (!cms || stop.Superseded())
        return result;
    switch (OBJ_obj2nid(CMS_get0_type(cms.get()))) {
    case NID_pkcs7_signed: {
        // Points into cms, which keeps ownership; *content is null for a detached signature, and
        // the kind then stays Other.
        ASN1_OCTET_STRING **content = CMS_get0_content(cms.get());
        if (content && *content) {
            result.kind = CCmsContent::Kind::Signed;
            result.content = QByteArray(reinterpret_cast<const char *>(ASN1_STRING_get0_data(*content)),
                                        ASN1_STRING_length(*content));
        }
        break;
    }
    case NID_pkcs7_enveloped:
    case NID_id_smime_ct_authEnvelopedData:
    case NID_pkcs7_encrypted:
        result.kind = CCmsContent::Kind::Encrypted;
        break;
    default:
        break;
    }
    return result;
}
