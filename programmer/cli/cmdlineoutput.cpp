#include "cmdlineoutput.h"

#include <QDir>
#include <QFileInfo>

#include "cmdlinelines.h"

namespace zvcli {

namespace {

QString withDefaultName(QString dir, const char* defaultName) {
    while (dir.endsWith('/')) dir.chop(1);
    return dir + defaultName;
}

}  // namespace

const OutputRules kGenerateOutput = {"/out_fw.bin", false, "generate failed.",
                                     "generate failed. file is existing, can not remove"};
const OutputRules kDumpOutput = {"/dump_temp.bin", true, "dump failed.",
                                 "dump failed. file is existing, can not remove"};

int resolveOutput(const QString& given, const OutputRules& rules, const QString& keep,
                  QString& out) {
    const QFileInfo info(given);
    out = given;
    if (info.isDir()) {
        out = withDefaultName(given, rules.defaultName);
    } else {
        if (!info.exists() && info.fileName().isEmpty()) {
            out = withDefaultName(info.path(), rules.defaultName);
        } else if (info.suffix().toLower() != "bin") {
            if (!rules.appendSuffix) {
                say("output firmware file path error!");
                say("<output firmware file path> only support output .bin file");
                return fail(rules.failed);
            }
            say("output file add .bin suffix!");
            out = given + ".bin";
        }
        if (!info.exists()) {
            const QString dir = QFileInfo(out).absolutePath();
            if (!QDir(dir).exists() && !QDir().mkdir(dir)) {
                say("dir error!");
                say("can not make dir");
                return fail(rules.failed);
            }
        }
    }
    const QFileInfo target(out);
    if (!target.exists() && !target.isSymLink()) return 0;
    // A link that leads nowhere names no file, least of all a missing input.
    const QString canonical = target.canonicalFilePath();
    if (!keep.isEmpty() && !canonical.isEmpty() &&
        canonical == QFileInfo(keep).canonicalFilePath()) {
        say("output firmware file path error!");
        return fail(rules.failed);
    }
    if (target.isDir() && !target.isSymLink()) {
        say(rules.cannotRemove);
        return -1;
    }
    return 0;
}

}  // namespace zvcli
