// metadata.cpp - $metadata, the service document and the OEM schema
// (metadata.h).
#include "metadata.h"

namespace qx::redfish {

namespace {

// The DMTF schemas the service's resources use: the file's name and the
// versioned namespace (empty for a collection, which has none).
struct Used {
    // The bare schema name, with no "_v1" suffix and no dot. metadataXml uses it three ways:
    // inside the file's URI, as the unversioned namespace, and in front of the version. For "Role"
    // these are Role_v1.xml, Role and Role.v1_3_3. It is pasted into XML attributes as it stands,
    // so it must hold no character that XML would need escaped.
    const char *name;
    // Joined to the name with a dot, so it is written with underscores and without a leading dot.
    // A schema without a version needs an empty string here and not a null pointer, because
    // metadataXml reads the first character without checking the pointer.
    const char *version;
};
// The rows appear in the metadata document in this order. A client looks up the type a resource
// states through the namespaces listed here, so a resource that moves to another schema version
// needs its row changed too. The ServiceRoot version is the delicate one: metadataXml writes
// v1_20_0 a second time, in the entity container's Extends attribute, and does not take it from
// this table. Both places have to change together, or the container extends a namespace that the
// document no longer includes.
constexpr Used kUsed[] = {
    {"ServiceRoot", "v1_20_0"},
    {"ComputerSystemCollection", ""},
    {"ComputerSystem", "v1_27_0"},
    {"LogServiceCollection", ""},
    {"LogService", "v1_9_0"},
    {"LogEntryCollection", ""},
    {"LogEntry", "v1_15_0"},
    {"MessageRegistryFileCollection", ""},
    {"MessageRegistryFile", "v1_1_5"},
    {"MessageRegistry", "v1_7_0"},
    {"Message", "v1_3_0"},
    {"EventService", "v1_12_0"},
    {"SessionService", "v1_2_0"},
    {"SessionCollection", ""},
    {"Session", "v1_8_0"},
    {"AccountService", "v1_18_1"},
    {"ManagerAccountCollection", ""},
    {"ManagerAccount", "v1_14_1"},
    {"RoleCollection", ""},
    {"Role", "v1_3_3"},
    {"Resource", "v1_0_0"},
};

}  // namespace

// Puts the document together from three pieces: a fixed head, one Reference element per row of
// kUsed, and a fixed tail with the OEM reference and the entity container. With the 21 rows above
// that makes 22 references. None of it depends on a request or on the state of the log, which is
// why one text can be kept for the whole run.
const std::string &metadataXml()
{
    // The lambda is called on the spot and its result initializes the static, so the text is built
    // on the first call and later calls skip the work. The language makes concurrent first callers
    // wait for the one that is building, so no lock is needed here. If building throws, for
    // instance for lack of memory, the static stays uninitialized and the next call tries again.
    static const std::string doc = [] {
        // An XML declaration is only allowed at the very start of a document, so nothing may be
        // put in front of it, not even a blank or a newline. The Edmx element opened here is
        // closed by the last literal of the lambda. Whatever is appended in between has to be
        // complete elements, or the document is no longer well formed.
        std::string x =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<edmx:Edmx xmlns:edmx=\"http://docs.oasis-open.org/odata/ns/edmx\" Version=\"4.0\">\n";
        // The references are written before the DataServices element, as the schema of the Edmx
        // format orders them, so this loop has to stay ahead of the tail appended below.
        for (const Used &u : kUsed) {
            // The first literal is wrapped in std::string because a literal and a const char
            // pointer cannot be added to each other; from there on each plus joins to a string.
            // For LogEntry this gives a URI ending in LogEntry_v1.xml and an Include of the
            // namespace LogEntry. The "_v1" is the major version in the file's name and is the
            // same for each row, so a schema of another major version would not fit this loop
            // without a change.
            x += std::string("  <edmx:Reference Uri=\"http://redfish.dmtf.org/schemas/v1/") +
                 u.name + "_v1.xml\">\n    <edmx:Include Namespace=\"" + u.name + "\"/>\n";
            // Looks only at the first character, which is the terminator when the version is
            // empty. RoleCollection therefore gets its unversioned Include and nothing more.
            // Without the test it would also include "RoleCollection.", a name with a trailing dot
            // that is no valid namespace.
            if (*u.version != '\0') {
                // The second Include of the same Reference: LogEntry with v1_15_0 becomes
                // LogEntry.v1_15_0. This is the namespace in which a versioned type such as
                // #LogEntry.v1_15_0.LogEntry is looked up, so the unversioned Include alone would
                // not be enough for it.
                x += std::string("    <edmx:Include Namespace=\"") + u.name + "." + u.version +
                     "\"/>\n";
            }
            // Stands outside the test for a version, since the element was opened for both kinds
            // of row and has to be closed for both.
            x += "  </edmx:Reference>\n";
        }
        // The OEM reference has a path without a host, so a client resolves it against the service
        // it read the metadata from, while the DMTF files are named by full URIs. The file name
        // comes from kOemSchemaFile, but the two QxipclOem namespaces are literals: they have to
        // match the Namespace attributes of the two Schema elements in oemSchemaXml, and the
        // version also stands in kOemLogServiceType. A new OEM version therefore means a change in
        // all three places. The literal ends by closing DataServices and then Edmx, so nothing can
        // be appended after it.
        x += std::string("  <edmx:Reference Uri=\"/redfish/v1/schemas/") + kOemSchemaFile +
             "\">\n    <edmx:Include Namespace=\"QxipclOem\"/>\n"
             "    <edmx:Include Namespace=\"QxipclOem.v1_0_0\"/>\n  </edmx:Reference>\n"
             "  <edmx:DataServices>\n"
             "    <Schema xmlns=\"http://docs.oasis-open.org/odata/ns/edm\" Namespace=\"Service\">\n"
             "      <EntityContainer Name=\"Service\" "
             "Extends=\"ServiceRoot.v1_20_0.ServiceContainer\"/>\n"
             "    </Schema>\n  </edmx:DataServices>\n</edmx:Edmx>\n";
        // The string is handed over to the static without a copy of its text being needed, and the
        // lambda does not run again once this has succeeded.
        return x;
    }();
    // The reference is to the static itself, so each call returns the same object. A caller may
    // keep it until the program ends its statics, and cannot change the text through it.
    return doc;
}

// The schema is one fixed raw string, not assembled from kUsed or the header's constants. The
// "xml" delimiter is needed: the type of Items is written Collection(QxipclOem.v1_0_0.Item)
// followed by a quote, and a raw string without a delimiter would end right there. The unversioned
// Schema declares no types; they are all in the v1_0_0 one. Each complex type sets
// OData.AdditionalProperties to false, so a property the service adds to one of these objects has
// to be declared here as well, or its answers no longer agree with the schema.
const std::string &oemSchemaXml()
{
    // What Oem.Qxipcl holds on a LogEntry (kit/logentry/logentry.h) and on the
    // LogService.
    static const std::string doc = R"xml(<?xml version="1.0" encoding="UTF-8"?>
<edmx:Edmx xmlns:edmx="http://docs.oasis-open.org/odata/ns/edmx" Version="4.0">
  <edmx:Reference Uri="http://docs.oasis-open.org/odata/odata/v4.0/errata03/csd01/complete/vocabularies/Org.OData.Core.V1.xml">
    <edmx:Include Namespace="Org.OData.Core.V1" Alias="OData"/>
  </edmx:Reference>
  <edmx:Reference Uri="http://redfish.dmtf.org/schemas/v1/RedfishExtensions_v1.xml">
    <edmx:Include Namespace="RedfishExtensions.v1_0_0" Alias="Redfish"/>
  </edmx:Reference>
  <edmx:Reference Uri="http://redfish.dmtf.org/schemas/v1/Resource_v1.xml">
    <edmx:Include Namespace="Resource"/>
    <edmx:Include Namespace="Resource.v1_0_0"/>
  </edmx:Reference>
  <edmx:DataServices>
    <Schema xmlns="http://docs.oasis-open.org/odata/ns/edm" Namespace="QxipclOem">
      <Annotation Term="Redfish.OwningEntity" String="qxipcl"/>
    </Schema>
    <Schema xmlns="http://docs.oasis-open.org/odata/ns/edm" Namespace="QxipclOem.v1_0_0">
      <Annotation Term="Redfish.OwningEntity" String="qxipcl"/>
      <Annotation Term="Redfish.Release" String="1.0"/>
      <ComplexType Name="LogEntry" BaseType="Resource.OemObject">
        <Annotation Term="OData.AdditionalProperties" Bool="false"/>
        <Annotation Term="OData.Description" String="What the data manager knows of an event that has no Redfish meaning."/>
        <Annotation Term="OData.LongDescription" String="This type shall contain the event record's own fields and how the event reached the data manager."/>
        <Property Name="Catalog" Type="QxipclOem.v1_0_0.CatalogMatch">
          <Annotation Term="OData.Description" String="How the message catalogs read the event."/>
          <Annotation Term="OData.LongDescription" String="This property shall describe how the catalogs matched the event."/>
        </Property>
        <Property Name="RecordMessageId" Type="Edm.String">
          <Annotation Term="OData.Permissions" EnumMember="OData.Permission/Read"/>
          <Annotation Term="OData.Description" String="The message ID the record holds."/>
          <Annotation Term="OData.LongDescription" String="This property shall contain the record's own message ID."/>
        </Property>
        <Property Name="Text" Type="Edm.String">
          <Annotation Term="OData.Permissions" EnumMember="OData.Permission/Read"/>
          <Annotation Term="OData.Description" String="The record's own text."/>
          <Annotation Term="OData.LongDescription" String="This property shall contain the text the record holds."/>
        </Property>
        <Property Name="Form" Type="Edm.String">
          <Annotation Term="OData.Permissions" EnumMember="OData.Permission/Read"/>
          <Annotation Term="OData.Description" String="The record's form: SLEH or PrefixedEvent."/>
          <Annotation Term="OData.LongDescription" String="This property shall contain the form of the record."/>
        </Property>
        <Property Name="Length" Type="Edm.Int64">
          <Annotation Term="OData.Permissions" EnumMember="OData.Permission/Read"/>
          <Annotation Term="OData.Description" String="The record's length in bytes."/>
          <Annotation Term="OData.LongDescription" String="This property shall contain the record's length in bytes."/>
        </Property>
        <Property Name="ItemCount" Type="Edm.Int64">
          <Annotation Term="OData.Permissions" EnumMember="OData.Permission/Read"/>
          <Annotation Term="OData.Description" String="The number of items of the record."/>
          <Annotation Term="OData.LongDescription" String="This property shall contain the number of items the record holds."/>
        </Property>
        <Property Name="Word" Type="Edm.Int64">
          <Annotation Term="OData.Permissions" EnumMember="OData.Permission/Read"/>
          <Annotation Term="OData.Description" String="The record's word."/>
          <Annotation Term="OData.LongDescription" String="This property shall contain the record's word field."/>
        </Property>
        <Property Name="Time" Type="Edm.Int64">
          <Annotation Term="OData.Permissions" EnumMember="OData.Permission/Read"/>
          <Annotation Term="OData.Description" String="The record's creation second since the epoch."/>
          <Annotation Term="OData.LongDescription" String="This property shall contain the record's creation time in seconds since the Unix epoch."/>
        </Property>
        <Property Name="Prefix" Type="Edm.Int64">
          <Annotation Term="OData.Permissions" EnumMember="OData.Permission/Read"/>
          <Annotation Term="OData.Description" String="The prefix word of a prefixed event."/>
          <Annotation Term="OData.LongDescription" String="This property shall contain the prefix word of a prefixed event."/>
        </Property>
        <Property Name="Request" Type="QxipclOem.v1_0_0.Request">
          <Annotation Term="OData.Description" String="The log-event request the event came in."/>
          <Annotation Term="OData.LongDescription" String="This property shall describe the request the event came in."/>
        </Property>
        <Property Name="Items" Type="Collection(QxipclOem.v1_0_0.Item)">
          <Annotation Term="OData.Description" String="The record's items."/>
          <Annotation Term="OData.LongDescription" String="This property shall contain the record's items in order."/>
        </Property>
        <Property Name="Undecodable" Type="QxipclOem.v1_0_0.Undecodable">
          <Annotation Term="OData.Description" String="Where a stored request that does not decode fails."/>
          <Annotation Term="OData.LongDescription" String="This property shall describe a stored request that does not decode."/>
        </Property>
        <Property Name="Received" Type="Edm.DateTimeOffset">
          <Annotation Term="OData.Permissions" EnumMember="OData.Permission/Read"/>
          <Annotation Term="OData.Description" String="When the data manager accepted the event."/>
          <Annotation Term="OData.LongDescription" String="This property shall contain the time the data manager accepted the event."/>
        </Property>
        <Property Name="ProcessId" Type="Edm.Int64">
          <Annotation Term="OData.Permissions" EnumMember="OData.Permission/Read"/>
          <Annotation Term="OData.Description" String="The process ID of the client that logged the event."/>
          <Annotation Term="OData.LongDescription" String="This property shall contain the process ID of the client, or 0 when not known."/>
        </Property>
        <Property Name="Process" Type="Edm.String">
          <Annotation Term="OData.Permissions" EnumMember="OData.Permission/Read"/>
          <Annotation Term="OData.Description" String="The program name of the client that logged the event."/>
          <Annotation Term="OData.LongDescription" String="This property shall contain the client's program name, or an empty string when not known."/>
        </Property>
        <Property Name="ByteOrder" Type="Edm.String">
          <Annotation Term="OData.Permissions" EnumMember="OData.Permission/Read"/>
          <Annotation Term="OData.Description" String="The byte order of the client: LittleEndian or BigEndian."/>
          <Annotation Term="OData.LongDescription" String="This property shall contain the byte order the request was sent in."/>
        </Property>
      </ComplexType>
      <ComplexType Name="CatalogMatch">
        <Annotation Term="OData.AdditionalProperties" Bool="false"/>
        <Annotation Term="OData.Description" String="How the catalogs matched an event."/>
        <Annotation Term="OData.LongDescription" String="This type shall describe how the catalogs matched an event."/>
        <Property Name="Match" Type="Edm.String">
          <Annotation Term="OData.Permissions" EnumMember="OData.Permission/Read"/>
          <Annotation Term="OData.Description" String="Match, UnknownMessageId, ArgumentCount or ArgumentKind."/>
          <Annotation Term="OData.LongDescription" String="This property shall contain the result of the match."/>
        </Property>
        <Property Name="Mark" Type="Edm.String">
          <Annotation Term="OData.Permissions" EnumMember="OData.Permission/Read"/>
          <Annotation Term="OData.Description" String="What disagrees with the catalog."/>
          <Annotation Term="OData.LongDescription" String="This property shall describe what disagrees with the catalog, empty when nothing does."/>
        </Property>
      </ComplexType>
      <ComplexType Name="Request">
        <Annotation Term="OData.AdditionalProperties" Bool="false"/>
        <Annotation Term="OData.Description" String="A log-event request."/>
        <Annotation Term="OData.LongDescription" String="This type shall describe a log-event request."/>
        <Property Name="OID" Type="Edm.Int64">
          <Annotation Term="OData.Permissions" EnumMember="OData.Permission/Read"/>
          <Annotation Term="OData.Description" String="The object ID."/>
          <Annotation Term="OData.LongDescription" String="This property shall contain the request's object ID."/>
        </Property>
        <Property Name="Code" Type="Edm.Int64">
          <Annotation Term="OData.Permissions" EnumMember="OData.Permission/Read"/>
          <Annotation Term="OData.Description" String="The request's code."/>
          <Annotation Term="OData.LongDescription" String="This property shall contain the request's code."/>
        </Property>
        <Property Name="Word" Type="Edm.Int64">
          <Annotation Term="OData.Permissions" EnumMember="OData.Permission/Read"/>
          <Annotation Term="OData.Description" String="The request's word."/>
          <Annotation Term="OData.LongDescription" String="This property shall contain the request's word."/>
        </Property>
        <Property Name="Size" Type="Edm.Int64">
          <Annotation Term="OData.Permissions" EnumMember="OData.Permission/Read"/>
          <Annotation Term="OData.Description" String="The request's size in bytes."/>
          <Annotation Term="OData.LongDescription" String="This property shall contain the request's size in bytes."/>
        </Property>
      </ComplexType>
      <ComplexType Name="Item">
        <Annotation Term="OData.AdditionalProperties" Bool="false"/>
        <Annotation Term="OData.Description" String="One item of a record."/>
        <Annotation Term="OData.LongDescription" String="This type shall describe one TLV item of a record."/>
        <Property Name="Offset" Type="Edm.Int64">
          <Annotation Term="OData.Permissions" EnumMember="OData.Permission/Read"/>
          <Annotation Term="OData.Description" String="The item's offset in the record."/>
          <Annotation Term="OData.LongDescription" String="This property shall contain the item's byte offset in the record."/>
        </Property>
        <Property Name="Tag" Type="Edm.Int64">
          <Annotation Term="OData.Permissions" EnumMember="OData.Permission/Read"/>
          <Annotation Term="OData.Description" String="The item's tag."/>
          <Annotation Term="OData.LongDescription" String="This property shall contain the item's tag."/>
        </Property>
        <Property Name="Length" Type="Edm.Int64">
          <Annotation Term="OData.Permissions" EnumMember="OData.Permission/Read"/>
          <Annotation Term="OData.Description" String="The item's value length."/>
          <Annotation Term="OData.LongDescription" String="This property shall contain the length of the item's value."/>
        </Property>
        <Property Name="Value" Type="Edm.String">
          <Annotation Term="OData.Permissions" EnumMember="OData.Permission/Read"/>
          <Annotation Term="OData.Description" String="The item's value in hexadecimal."/>
          <Annotation Term="OData.LongDescription" String="This property shall contain the item's value as hexadecimal digits."/>
        </Property>
      </ComplexType>
      <ComplexType Name="Undecodable">
        <Annotation Term="OData.AdditionalProperties" Bool="false"/>
        <Annotation Term="OData.Description" String="A stored request that does not decode."/>
        <Annotation Term="OData.LongDescription" String="This type shall describe where a stored request fails to decode."/>
        <Property Name="Offset" Type="Edm.Int64">
          <Annotation Term="OData.Permissions" EnumMember="OData.Permission/Read"/>
          <Annotation Term="OData.Description" String="The byte offset of the fault."/>
          <Annotation Term="OData.LongDescription" String="This property shall contain the byte offset of the fault."/>
        </Property>
        <Property Name="Size" Type="Edm.Int64">
          <Annotation Term="OData.Permissions" EnumMember="OData.Permission/Read"/>
          <Annotation Term="OData.Description" String="The stored request's size in bytes."/>
          <Annotation Term="OData.LongDescription" String="This property shall contain the stored request's size in bytes."/>
        </Property>
      </ComplexType>
      <ComplexType Name="LogService" BaseType="Resource.OemObject">
        <Annotation Term="OData.AdditionalProperties" Bool="false"/>
        <Annotation Term="OData.Description" String="The counts of the event log."/>
        <Annotation Term="OData.LongDescription" String="This type shall contain the counts of the data manager's event log."/>
        <Property Name="EntryCount" Type="Edm.Int64">
          <Annotation Term="OData.Permissions" EnumMember="OData.Permission/Read"/>
          <Annotation Term="OData.Description" String="The entries held now."/>
          <Annotation Term="OData.LongDescription" String="This property shall contain the number of entries held now."/>
        </Property>
        <Property Name="DroppedEntries" Type="Edm.Int64">
          <Annotation Term="OData.Permissions" EnumMember="OData.Permission/Read"/>
          <Annotation Term="OData.Description" String="The oldest entries dropped to keep within the capacity, ever."/>
          <Annotation Term="OData.LongDescription" String="This property shall contain the number of entries dropped to keep within the capacity."/>
        </Property>
        <Property Name="ClearedEntries" Type="Edm.Int64">
          <Annotation Term="OData.Permissions" EnumMember="OData.Permission/Read"/>
          <Annotation Term="OData.Description" String="The entries removed by clears of the log, ever."/>
          <Annotation Term="OData.LongDescription" String="This property shall contain the number of entries removed by the ClearLog action, counted over every clear."/>
        </Property>
        <Property Name="ClearCount" Type="Edm.Int64">
          <Annotation Term="OData.Permissions" EnumMember="OData.Permission/Read"/>
          <Annotation Term="OData.Description" String="How many times the log was cleared."/>
          <Annotation Term="OData.LongDescription" String="This property shall contain the number of times the ClearLog action cleared the log."/>
        </Property>
        <Property Name="LastCleared" Type="Edm.DateTimeOffset">
          <Annotation Term="OData.Permissions" EnumMember="OData.Permission/Read"/>
          <Annotation Term="OData.Description" String="When the log was last cleared."/>
          <Annotation Term="OData.LongDescription" String="This property shall contain the date and time of the last clear of the log, and shall be absent when the log was never cleared."/>
        </Property>
      </ComplexType>
    </Schema>
  </edmx:DataServices>
</edmx:Edmx>
)xml";
    // The XML declaration follows directly on the opening parenthesis of the raw string, so the
    // text returned starts with it as XML demands; a line break put there for looks would become
    // the document's first character. The ComplexType named LogService is the one
    // kOemLogServiceType refers to, so the two names change together.
    return doc;
}

// Gives the entries as plain pairs, the name first and the URL second, and leaves their form in
// the answer to the caller. The list is not limited to direct children of the root: "Service" is
// the root itself, and "Sessions" lies one level further down, below SessionService.
const std::vector<std::pair<std::string, std::string>> &serviceDocumentEntries()
{
    // Built once, on the first call, like the two documents above. A vector keeps the entries in
    // the order written here, which a map would not, but it checks nothing: a name entered twice
    // would simply appear twice. The paths are literals that nothing in this function compares
    // with the resources the service really has, so a resource that moves needs its line changed
    // by hand. The root is the one URL written with a trailing slash.
    static const std::vector<std::pair<std::string, std::string>> entries = {
        {"Service", "/redfish/v1/"},
        {"Systems", "/redfish/v1/Systems"},
        {"Registries", "/redfish/v1/Registries"},
        {"EventService", "/redfish/v1/EventService"},
        {"SessionService", "/redfish/v1/SessionService"},
        {"AccountService", "/redfish/v1/AccountService"},
        {"Sessions", "/redfish/v1/SessionService/Sessions"},
    };
    // Shared by every caller and constant, so a caller that wants to add or reorder entries has to
    // copy the vector first.
    return entries;
}

}  // namespace qx::redfish
