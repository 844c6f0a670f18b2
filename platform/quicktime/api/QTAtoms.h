/* Atom containers: trees of typed, numbered atoms held in one handle, in the published
 * atom-container layout (a QT atom container header, then nested atoms of size, type, ID,
 * child count and data). Effect descriptions and the QuickTime VR world and node records
 * are atom containers.
 *
 * Every call maps the container's bytes afresh and refuses, without reading past them, a
 * handle that is nil or emptied (nilHandleErr), not live (memWZErr) or not a whole container
 * (invalidAtomContainerErr: sizes that leave their parent or the handle, child counts that
 * do not match the bytes, nesting past 256 levels, a root that is not 'sean'). An atom that
 * is not the offset of an atom header in the container gives invalidAtomErr. Each call
 * leaves its outcome for GetMoviesError; the find and count calls answer 0 on failure.
 *
 * Implemented in atomcontainers/. */
#ifndef QT_QTATOMS_H
#define QT_QTATOMS_H

#include "api/MacErrors.h"
#include "api/MacTypes.h"

QT_EXTERN_C_BEGIN

/* A container is a plain handle: callers lock it and take its size (to hand its bytes to a
 * decompressor as an effect's data), so it is not an opaque reference. */
typedef Handle QTAtomContainer;
/* An atom is the offset of its header within the container; 0 stands for the container's
 * root wherever a parent atom is asked for. */
typedef SInt32 QTAtom;
typedef SInt32 QTAtomType;
typedef SInt32 QTAtomID;

QT_CONSTANT(QTAtom, kParentAtomIsContainer, 0)

QT_API OSErr QTNewAtomContainer(QTAtomContainer* atomData);
QT_API OSErr QTDisposeAtomContainer(QTAtomContainer atomData);

/* Adds a leaf child of parentAtom holding a copy of dataSize bytes at data. index 0 puts it
 * after the existing children of its type; newAtom (may be nil) receives the new atom.
 * index k (from 1) makes it the k-th child of its type; past one beyond the last:
 * atomIndexInvalidErr. id 0 asks for the smallest positive ID its type does not use there;
 * an ID in use: duplicateAtomTypeAndIDErr. A parent holding data takes no children
 * (cannotBeLeafAtomErr); one of 0 bytes and no children may take either. data may point
 * into the container itself. A parent with 32767 children, or as deep as nesting goes, takes
 * no more (paramErr). Offsets of atoms after the new one change. */
QT_API OSErr QTInsertChild(QTAtomContainer container, QTAtom parentAtom, QTAtomType atomType,
                           QTAtomID id, SInt16 index, SInt32 dataSize, const void* data,
                           QTAtom* newAtom);
/* A new container holding a copy of atom and all its children: for atom 0 (or the root) the
 * whole container byte for byte, for any other atom a new root whose only child it is. */
QT_API OSErr QTCopyAtom(QTAtomContainer container, QTAtom atom, QTAtomContainer* targetContainer);

/* The index-th (from 1) child of parentAtom of atomType, or 0; id (may be nil) receives its
 * ID, 0 when there is none. index below 1: atomIndexInvalidErr; no such child:
 * cannotFindAtomErr. */
QT_API QTAtom QTFindChildByIndex(QTAtomContainer container, QTAtom parentAtom,
                                 QTAtomType atomType, SInt16 index, QTAtomID* id);
/* The child of parentAtom of atomType with that ID, or 0 (cannotFindAtomErr); index (may be
 * nil) receives its index among the children of its type, 0 when there is none. */
QT_API QTAtom QTFindChildByID(QTAtomContainer container, QTAtom parentAtom, QTAtomType atomType,
                              QTAtomID id, SInt16* index);
QT_API SInt16 QTCountChildrenOfType(QTAtomContainer container, QTAtom parentAtom,
                                    QTAtomType childType);

QT_EXTERN_C_END

#endif
