/* sonomill-tags.so: the command's tag reader and writer, over TagLib, loaded
   at run time only when a file may carry tags. Plain C, so that nothing of
   the C++ runtime crosses it: the command and the module may each have a
   libstdc++ of their own. Strings are UTF-8; a field's value and the picture
   are given with their sizes, the other strings end in NUL. */
#ifndef SONOMILL_TAG_MODULE_INTERFACE_H
#define SONOMILL_TAG_MODULE_INTERFACE_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SonomillTagField {
    const char* name; /* ours: "title", "albumArtist", "track" ("n" or "n/total"), ... */
    const char* value;
    size_t valueSize;
} SonomillTagField;

typedef struct SonomillTags {
    const SonomillTagField* fields; /* in a fixed order; those a file lacks are left out */
    size_t fieldCount;
    const char* picture; /* the front cover's bytes; pictureSize 0 if none */
    size_t pictureSize;
    const char* pictureMime;
    const char* pictureDescription;
    void* owner; /* the module's, in tags it read; NULL in tags given to it */
} SonomillTags;

/* Reads the tags of `path`, a file of the library's source type
   `sourceType` (SONOMILL_SOURCE_*): 0 with *tags set, to be given back to
   sonomill_tags_free; -1 when TagLib cannot read the file. */
int sonomill_tags_read(const char* path, int sourceType, SonomillTags** tags);
/* Writes `tags` into `path`, a file that has none, of the library's output
   format `formatTag` (SONOMILL_OUTPUT_*): 0, or -1 when TagLib cannot save
   it. */
int sonomill_tags_write(const char* path, unsigned formatTag, const SonomillTags* tags);
void sonomill_tags_free(SonomillTags* tags);

#ifdef __cplusplus
}
#endif

#endif
