// Display forms of folder paths.

export const DEFAULT_FOLDER_LABEL = '工作区';

const VERBATIM_PREFIX = '\\\\?\\';

/** The folder's last name: Windows verbatim prefix dropped, either separator; the
 *  path itself when it has no name, "工作区" when it is empty. */
export function folderLabel(path: string | null | undefined): string {
	const given = path ?? '';
	const plain = given.startsWith(VERBATIM_PREFIX) ? given.slice(VERBATIM_PREFIX.length) : given;
	const segments = plain.replace(/\\/g, '/').split('/').filter((s) => s !== '');
	return segments.at(-1) ?? (given || DEFAULT_FOLDER_LABEL);
}
