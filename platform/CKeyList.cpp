/*
 * Parses, verifies and writes the publisher's key list. parse walks the XML with a stream reader
 * and refuses a document type, a repeated version or threshold, keys that do not parse, repeated
 * key ids and counts over the bounds. It skips unknown elements and leaves the threshold at 1 when
 * none is given. signers reads the signature lines and counts each trusted key at most once, and
 * only when its signature over the exact bytes verifies. signatureLine and write produce the forms
 * that signers and parse read back.
 */
#include "CKeyList.h"

#include "CTrustCheck.h"

#include <QSet>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace {

bool fail(QString* why, const QString& text)
{
    if (why)
        *why = text;
    return false;
}

// A whole number with nothing around it but white space.
bool number(const QString& text, qint64 low, qint64 high, qint64* out)
{
    bool ok = false;
    const QString trimmed = text.trimmed();
    const qint64 value = trimmed.toLongLong(&ok);
    if (!ok || trimmed.isEmpty() || trimmed.startsWith('+') || value < low || value > high)
        return false;
    *out = value;
    return true;
}

} // namespace

bool CKeyList::parse(const QByteArray& bytes, CKeyList* out, QString* why)
{
    *out = CKeyList();
    if (bytes.size() > MaxListBytes)
        return fail(why, QStringLiteral("the key list is larger than %1 bytes").arg(MaxListBytes));
    QXmlStreamReader xml(bytes);
    bool sawVersion = false;
    bool sawThreshold = false;
    qint64 threshold = 1;
    QSet<QString> ids;
    // Up to the root: a document type (and its entities) is refused, not read.
    while (!xml.atEnd() && xml.readNext() != QXmlStreamReader::StartElement) {
        if (xml.tokenType() == QXmlStreamReader::DTD)
            return fail(why, QStringLiteral("the key list carries a document type"));
    }
    if (xml.tokenType() != QXmlStreamReader::StartElement || xml.name() != QLatin1String("keys"))
        return fail(why, QStringLiteral("the key list has no <keys> root"));
    // readNextStartElement walks only the direct children of <keys>, and readElementText consumes
    // each child's content.
    while (xml.readNextStartElement()) {
        const QStringRef name = xml.name();
        if (name == QLatin1String("version")) {
            if (sawVersion || !number(xml.readElementText(), 1, MaxVersion, &out->m_version))
                return fail(why, QStringLiteral("the key list's <version> is not one whole "
                                                "number from 1 to %1")
                                     .arg(MaxVersion));
            sawVersion = true;
        } else if (name == QLatin1String("threshold")) {
            if (sawThreshold || !number(xml.readElementText(), 1, MaxKeys, &threshold))
                return fail(why, QStringLiteral("the key list's <threshold> is not one whole "
                                                "number from 1 to %1")
                                     .arg(MaxKeys));
            sawThreshold = true;
        } else if (name == QLatin1String("key")) {
            const QString claimed = xml.attributes().value(QLatin1String("id")).toString();
            CTrustedKeys::Key key;
            if (!CTrustedKeys::parseKey(xml.readElementText().toUtf8(), &key))
                return fail(why, QStringLiteral("a <key> of the key list is no Ed25519 public "
                                                "key (PEM or minisign)"));
            // The id attribute is optional. When given, it must equal the id computed from the key
            // itself, ignoring case; the message shows at most 20 characters of the claim.
            if (!claimed.isEmpty() && claimed.compare(key.id(), Qt::CaseInsensitive) != 0)
                return fail(why, QStringLiteral("a <key> of the key list says id %1 but is %2")
                                     .arg(claimed.left(20), key.id()));
            if (ids.contains(key.id()))
                return fail(why, QStringLiteral("the key list names key %1 twice").arg(key.id()));
            // Checked after the duplicate test, so the 33rd distinct key is what gets refused.
            if (out->m_keys.size() >= MaxKeys)
                return fail(why, QStringLiteral("the key list has more than %1 keys").arg(MaxKeys));
            ids.insert(key.id());
            out->m_keys.push_back(key);
        } else if (name == QLatin1String("retired")) {
            // Ids are compared in upper case, and a repeated retired id is kept once.
            const QString id = xml.readElementText().trimmed().toUpper();
            if (!CTrustedKeys::isKeyId(id))
                return fail(why, QStringLiteral("a <retired> of the key list is no key id "
                                                "(16 hex digits)"));
            if (out->m_retired.size() >= MaxRetired)
                return fail(why, QStringLiteral("the key list retires more than %1 keys")
                                     .arg(MaxRetired));
            if (!out->m_retired.contains(id))
                out->m_retired << id;
        } else {
            // A later publisher may add what this program does not know; it is signed.
            xml.skipCurrentElement();
        }
    }
    // Reads on to the end, so malformed text after the root element also fails the list.
    while (!xml.hasError() && !xml.atEnd())
        xml.readNext();
    if (xml.hasError())
        return fail(why, QStringLiteral("the key list is no well-formed XML (%1)")
                             .arg(xml.errorString().left(80)));
    if (!sawVersion)
        return fail(why, QStringLiteral("the key list has no <version>"));
    // threshold is bounded by MaxKeys here, not by the number of keys in the list.
    out->m_threshold = int(threshold);
    return true;
}

bool CKeyList::signers(const QByteArray& bytes, const QByteArray& signatures,
                       const CTrustedKeys& trusted, QStringList* ids, QString* why)
{
    ids->clear();
    if (signatures.size() > MaxSignaturesBytes)
        return fail(why, QStringLiteral("the key list's signatures are larger than %1 bytes")
                             .arg(MaxSignaturesBytes));
    int count = 0;
    for (QByteArray line : signatures.split('\n')) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        // Counts only lines that are not blank and not comments. The count is also the line number
        // shown in the error, so skipped lines do not count.
        if (++count > MaxSignatures)
            return fail(why, QStringLiteral("the key list has more than %1 signatures")
                                 .arg(MaxSignatures));
        // simplified collapses runs of white space, so "ID   BASE64" still gives two parts.
        // value() yields an empty part for a short line, and the test below then refuses it.
        const QList<QByteArray> parts = line.simplified().split(' ');
        const QString id = QString::fromLatin1(parts.value(0)).toUpper();
        const QByteArray::FromBase64Result raw =
            QByteArray::fromBase64Encoding(parts.value(1), QByteArray::AbortOnBase64DecodingErrors);
        // AbortOnBase64DecodingErrors makes any stray character fail the line rather than be
        // skipped.
        if (parts.size() != 2 || !CTrustedKeys::isKeyId(id) || !raw)
            return fail(why, QStringLiteral("line %1 of the key list's signatures is not "
                                            "\"KEY-ID BASE64\"")
                                 .arg(count));
        QByteArray signature = raw.decoded;
        // An id that is not among the trusted keys gives no key, and its line counts for nothing.
        // A 74-byte legacy signature is "Ed", 8 id bytes and 64 signature bytes; when the embedded
        // id matches, stripping 10 bytes leaves the raw signature.
        const CTrustedKeys::Key* key = trusted.find(id);
        // minisign's legacy line: "Ed", its key id, the signature.
        if (key && key->form == CTrustedKeys::Form::Minisign && signature.size() == 74 &&
            signature.startsWith("Ed") && signature.mid(2, 8) == key->minisignId)
            signature = signature.mid(10);
        // A key that already verified is not counted again, so several lines from one key still
        // count as one signer.
        if (key && !ids->contains(key->id()) && CTrustCheck::verifySignature(bytes, signature, *key))
            *ids << key->id();
    }
    return true;
}

// One line in the "ID BASE64" form that signers reads, with the id upper-cased.
QByteArray CKeyList::signatureLine(const QString& id, const QByteArray& signature)
{
    return id.toUpper().toLatin1() + ' ' + signature.toBase64() + '\n';
}

// Writes version, threshold, keys with their computed ids, and retired ids in upper case. The
// values are written as given; only parse enforces the bounds.
QByteArray CKeyList::write(qint64 version, int threshold, const QVector<CTrustedKeys::Key>& keys,
                           const QStringList& retired)
{
    QByteArray out;
    QXmlStreamWriter xml(&out);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("keys"));
    xml.writeTextElement(QStringLiteral("version"), QString::number(version));
    xml.writeTextElement(QStringLiteral("threshold"), QString::number(threshold));
    for (const CTrustedKeys::Key& key : keys) {
        xml.writeStartElement(QStringLiteral("key"));
        xml.writeAttribute(QStringLiteral("id"), key.id());
        xml.writeCharacters(QString::fromUtf8(key.text.trimmed()));
        xml.writeEndElement();
    }
    for (const QString& id : retired)
        xml.writeTextElement(QStringLiteral("retired"), id.toUpper());
    xml.writeEndElement();
    xml.writeEndDocument();
    return out;
}
