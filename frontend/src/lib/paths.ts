// Display forms of folder paths.

export const DEFAULT_FOLDER_LABEL = '工作区';

const VERBATIM_PREFIX = '\\\\?\\';

/** The folder's last name: Windows verbatim prefix dropped, either separator; the
 *  path itself when it has no name, "工作区" when it is empty. */
export function folderLabel(path: string | null | undefined): string {
	const given = path ?? '';
	const plain = given.startsWith(VERBATIM_PREFIX) ? given.slice(VERBATIM_PREFIX.length) : given;
	const segments = plain
		.replace(/\\/g, '/')
		.split('/')
		.filter((s) => s !== '');
	return segments.at(-1) ?? (given || DEFAULT_FOLDER_LABEL);
}

/** The path with the verbatim prefix dropped, backslashes turned into slashes and
 *  trailing slashes removed; neither trimmed nor changed in case. The file-system
 *  root stays "/", so it never looks like "no folder". */
export function normPath(path: string | null | undefined): string {
	const given = path ?? '';
	const plain = given.startsWith(VERBATIM_PREFIX) ? given.slice(VERBATIM_PREFIX.length) : given;
	const slashed = plain.replace(/\\/g, '/');
	const trimmed = slashed.replace(/\/+$/, '');
	return trimmed === '' && slashed !== '' ? '/' : trimmed;
}

/** The identity of a folder: two paths name the same folder exactly when their keys
 *  are equal. Linux file names differ by case, so the key keeps it. */
export function folderKey(path: string | null | undefined): string {
	return normPath(path);
}

export function sameFolder(a: string | null | undefined, b: string | null | undefined): boolean {
	return folderKey(a) === folderKey(b);
}
