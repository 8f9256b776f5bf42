#pragma once

#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>

#include <vector>

// Document-level structure added to a PDF made by TestPdf::make, and read
// back from outputs: structure trees (tagged PDF), optional content (layers)
// and the form's default resources. Built with qpdf directly, as TestPdf is.
namespace TestPdf {

// A structure element: its type, the marked content it holds as (page
// index, marked-content id), the pages whose link annotation it holds, and
// its children.
struct Tag
{
    QString type;
    QList<QPair<int, int>> content;
    QList<int> annotations;
    std::vector<Tag> kids;
    QString id;
    QString className;
};

enum class TagDamage {
    None,
    Loop,              // the first element is also its own last child
    WrongParents,      // no element names its parent
    ParentTreeNowhere, // the parent tree's entries point at no element
    ParentTreeMissing, // the root has no parent tree
};

struct TagOptions
{
    std::vector<Tag> tags; // the root's children
    int mcidsPerPage = 2;  // marked-content sequences on every page: 0 holds the label
    QMap<QString, QString> roleMap;
    QMap<QString, QString> classMap; // class -> the value of its /Placement attribute
    QString language;                // the catalog's /Lang
    bool displayDocTitle = false;    // /ViewerPreferences << /DisplayDocTitle true >>
    // A form XObject drawn on page 1 with marked content of its own, held by
    // a Figure element that is the first element's last child.
    bool figureInXObject = false;
    // A form XObject drawn on page 1 whose /StructParents is page 3's.
    bool strayXObjectKey = false;
    TagDamage damage = TagDamage::None;
};

// Makes the pages' content marked content and gives the file a structure
// tree, a parent tree, /MarkInfo and the rest. Throws std::runtime_error.
void addTags(const QString &path, const TagOptions &options);

// A structure tree as read back.
struct TagFacts
{
    // Pre-order, two spaces per level: "Sect A1:0 A2:1 @A3 #id .class lang=de";
    // marked content in an XObject drawn on a page as "A1:x0".
    QStringList outline;
    // Every reference that does not resolve: a page's or annotation's key
    // missing from the parent tree, an entry whose element does not hold the
    // content, marked content of a page no element holds, a wrong /P...
    QStringList problems;
    QStringList roleMap; // "Name=Role", sorted
    QStringList classes; // class names of the class map, sorted
    QStringList ids;     // keys of the /IDTree
    QString language;
    bool marked = false;
    bool hasTree = false;
    bool displayDocTitle = false;
};
TagFacts tags(const QString &path);

enum class LayerUse {
    Properties,
    XObject,
    Annotation,
    Membership
};

struct Layer
{
    QString name;
    QList<int> pages; // the pages that use it
    LayerUse use = LayerUse::Properties;
    bool off = false;
    bool locked = false;
};

struct LayerOptions
{
    std::vector<Layer> layers;
    // The /Order, with L0, L1... for the layers: "[L0 [L1 L2] [(Group) L3]]".
    QString order;
    // Radio groups, as "L0 L1".
    QStringList radioGroups;
    bool baseOff = false;
    // /Order holds an array that holds itself.
    bool loopingOrder = false;
};

void addLayers(const QString &path, const LayerOptions &options);

// Optional content as read back. Layers are shown by name; objectIds tell
// layers of equal names apart.
struct LayerFacts
{
    QStringList layers;   // /OCGs in order
    QList<int> objectIds; // of the same
    QStringList off;
    QStringList locked;
    QString order; // as in LayerOptions, with names: "[A [B C] [(Group) D]]"
    QStringList radioGroups;
    // Layers a page uses that /OCGs does not list, as "label: name".
    QStringList problems;
    bool baseOff = false;
};
LayerFacts layers(const QString &path);

// Gives the form (made with Options::fields) default resources holding one
// font under fontName and a default appearance using it, which the fields
// inherit. With pagesUseFont, every page's resources name that font too.
void addFormResources(const QString &path, const QString &fontName, const QString &baseFont,
                      bool needAppearances = false, bool pagesUseFont = false);

struct FormFacts
{
    QMap<QString, QString> fonts; // /DR /Font: name -> /BaseFont
    QString appearance;           // /DA
    bool needAppearances = false;
    // Each field with the /BaseFont its default appearance (its own or the
    // form's) finds in the form's resources: "fieldA1=Courier".
    QStringList fieldFonts;
};
FormFacts form(const QString &path);

} // namespace TestPdf
